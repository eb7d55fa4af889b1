// Error state of the SDK and the log-file helpers.
#include "tavo/err.h"

#include <cstdio>
#include <unistd.h>

#include "tavo/log.h"

namespace {
// These three globals form a single process-wide error record, and each set overwrites all three.
TAVOERR g_err = ERR_SUCCESS;
const char *g_file = nullptr;
int g_line = 0;
}  // namespace

extern "C" {

TAVOERR TLIBCErrGet(void) { return g_err; }
const char *TLIBCErrGetFile(void) { return g_file; }
int TLIBCErrGetLine(void) { return g_line; }

// The location is cleared so that TLIBCErrGetFile and TLIBCErrGetLine do not report a stale place.
void TLIBCErrSet(TAVOERR err)
{
    g_err = err;
    g_file = nullptr;
    g_line = 0;
}

// Only the pointer is stored, so szFile must stay valid for as long as TLIBCErrGetFile may be
// read. Returning err lets a caller set the error and return it in one expression.
TAVOERR TLIBCErrSetEx(TAVOERR err, const char *szFile, int line)
{
    g_err = err;
    g_file = szFile;
    g_line = line;
    return err;
}

// The message goes to syslog at LOG_ERR, and ERR_BAD_PARAMETERS is recorded with the unit and
// line.
void TavoLogBadArgument(const char *szUnit, int line, const char *szCond)
{
    syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", szUnit, line, szCond, 0);
    TLIBCErrSetEx(ERR_BAD_PARAMETERS, szUnit, line);
}

// "a+" creates the file if it is missing, and every write goes to its end. Each call adds szText
// and one newline.
int TLIBCErrorLogSet(const char *szPath, const char *szText)
{
    if (TAVO_BAD_ARG_QUIET(szPath && szText))
        return -1;
    FILE *fp = fopen(szPath, "a+");
    if (!fp) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (fputs(szText, fp) < 0 || fputc('\n', fp) == EOF) {
        TAVO_SETERR(ERR_WRITE_FAILED);
        fclose(fp);
        return -1;
    }
    // Flush and sync results are deliberately not checked: a log line
    // never stops its caller.
    fflush(fp);
    fsync(fileno(fp));
    fclose(fp);
    return 0;
}

// "w" truncates the file to empty. A null path or a failed open still returns 0, and only a failed
// fclose gives -1.
int TLIBCErrorLogClear(const char *szPath)
{
    if (!szPath)
        return 0;
    FILE *fp = fopen(szPath, "w");
    if (!fp)
        return 0;
    fflush(fp);
    fsync(fileno(fp));
    return fclose(fp) == 0 ? 0 : -1;
}

}  // extern "C"

// The fuzz targets' scratch folder and input splitting, and a silent
// system log: the code under test logs every refusal, and a fuzz run
// makes millions of them.
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" {
void openlog(const char *, int, int) {}
void closelog(void) {}
void syslog(int, const char *, ...) {}
void vsyslog(int, const char *, va_list) {}
}

namespace tavo_fuzz {

namespace {

std::string g_scratch;

// The scratch folder goes with the process (its files are flat).
void RemoveScratch()
{
    if (DIR *d = opendir(g_scratch.c_str())) {
        while (struct dirent *e = readdir(d))
            unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
    }
    rmdir(g_scratch.c_str());
}

}  // namespace

const std::string &ScratchDir()
{
    if (g_scratch.empty()) {
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(base) + "/tavo-fuzz.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        g_scratch = tmpl;
        std::atexit(RemoveScratch);
    }
    return g_scratch;
}

void WriteWhole(const std::string &path, std::string_view text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n <= 0)
            std::abort();
        text.remove_prefix(static_cast<size_t>(n));
    }
    close(fd);
}

std::string Input::Line(size_t max)
{
    size_t end = rest_.find('\n');
    size_t len = end == std::string_view::npos ? rest_.size() : end;
    std::string line(rest_.substr(0, std::min(len, max)));
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    // The functions take C strings: the part before a NUL is what they see.
    line.resize(std::strlen(line.c_str()));
    return line;
}

uint8_t Input::Byte()
{
    if (rest_.empty())
        return 0;
    uint8_t b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
}

uint32_t Input::Word()
{
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i)
        w = (w << 8) | Byte();
    return w;
}

}  // namespace tavo_fuzz

// Process-wide locale of the Unicode helpers.
#ifndef TAVO_CORE_INTERNAL_UNICODE_LOCALE_H
#define TAVO_CORE_INTERNAL_UNICODE_LOCALE_H

namespace tavo {

// Replaces the locale that upper-casing and collation use (at most 31
// characters) and drops the cached collator. The name is not checked here:
// TLIBCUnicodeGetLocale checks it. 0, or -1 (ERR_BAD_PARAMETERS).
int unicode_set_current_locale(const char *szLocale);

}  // namespace tavo

#endif

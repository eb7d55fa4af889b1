/* Text that goes into the HTML of an answer (the alias member summary, the
 * mail log export): names and addresses from stored settings or outside
 * mail must never become markup. */
#ifndef POSTVANE_HTML_TEXT_H
#define POSTVANE_HTML_TEXT_H

#include <string>
#include <string_view>

namespace postvane {

/* text with "&", "<", ">", '"' and "'" as character references. */
std::string HtmlEscape(std::string_view text);

}  // namespace postvane

#endif

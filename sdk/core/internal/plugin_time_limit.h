// How long a plug-in may take to answer its version probe or a stage.
#ifndef TAVO_INTERNAL_PLUGIN_TIME_LIMIT_H
#define TAVO_INTERNAL_PLUGIN_TIME_LIMIT_H

namespace tavo {

inline constexpr int kPluginTimeLimitSec = 2;

}  // namespace tavo

#endif

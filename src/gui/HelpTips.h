// The words of the editor's help area: the text of every help tip the editor and the process
// object name, and what each button does (shown while the pointer is over it, and as the
// window's tooltip), with the reason when it is disabled.
#pragma once

#include <string>

enum class EditorControl : int32_t;

namespace helptips {

// The text of a named tip, lines separated by '\n'; null for a tip without words
// ("HelpTipEmpty") or an unknown name.
const char* TipText(const std::string& name);

// What a button does; with `enabled` false, why it cannot be used now (`state` is the process
// state, `advanced` the settings mode, `locked` the path lock).
std::string ControlText(EditorControl control, bool enabled, int state, bool advanced, bool locked);

}  // namespace helptips

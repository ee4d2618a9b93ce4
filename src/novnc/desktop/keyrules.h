// Which of a partner's keys may reach the desktop: symbols that are characters or keys of a keyboard, never one that controls the X server or the machine.
#pragma once

#include <X11/XKBlib.h>

namespace KeyRules {

// A character (Latin-1 or Unicode) or a named key of some keyboard: what a
// browser can send. Anything else is no key at all.
bool is_key(unsigned long keysym);
// Symbols whose key the X server's compatibility map gives an action of its
// own (end the server, switch the console, break grabs, change the
// keyboard's controls): never lent to a key, nor pressed.
bool controls_the_server(unsigned long keysym);
// An action that acts on the X server, the machine or other devices rather
// than on what the applications read.
bool harmful(const XkbAction &action);

} // namespace KeyRules

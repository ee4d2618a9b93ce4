// Which of a partner's keys may reach the desktop: symbols that are characters or keys of a keyboard, never one that controls the X server or the machine.
#include "keyrules.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace KeyRules {

bool is_key(unsigned long keysym)
{
    // the Unicode form: U+0100 and above (lower ones have Latin-1 symbols),
    // surrogates excepted
    constexpr unsigned long UNICODE_BASE = 0x01000000;
    if (keysym >= UNICODE_BASE + 0x100 && keysym <= UNICODE_BASE + 0x10ffff)
        return keysym < UNICODE_BASE + 0xd800 || keysym > UNICODE_BASE + 0xdfff;
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return true;
    // symbols have 29 bits; the rest are named ones of some keyboard
    if (keysym == NoSymbol || keysym == XK_VoidSymbol || keysym > 0x1fffffff)
        return false;
    return XKeysymToString(keysym) != nullptr;
}

bool controls_the_server(unsigned long keysym)
{
    return keysym == XK_Terminate_Server || (keysym >= XF86XK_Switch_VT_1 && keysym <= XF86XK_Switch_VT_12) ||
           (keysym >= XF86XK_Ungrab && keysym <= XF86XK_LogGrabInfo) ||
           // AccessX and the other keyboard controls, and mouse keys
           (keysym >= XK_AccessX_Enable && keysym <= XK_AudibleBell_Enable) || keysym == XK_Pointer_EnableKeys ||
           keysym == XK_Pointer_Accelerate;
}

bool harmful(const XkbAction &action)
{
    switch (action.type) {
    case XkbSA_Terminate:
    case XkbSA_SwitchScreen:
    case XkbSA_SetControls:
    case XkbSA_LockControls:
    case XkbSA_ActionMessage:
    case XkbSA_RedirectKey:
    case XkbSA_DeviceBtn:
    case XkbSA_LockDeviceBtn:
    case XkbSA_DeviceValuator:
    case XkbSA_XFree86Private:
        return true;
    default:
        return false;
    }
}

} // namespace KeyRules

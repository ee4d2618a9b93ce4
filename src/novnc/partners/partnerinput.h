// What partners may do once logged in, as the user started the run.
#pragma once

// Act on the desktop, only watch (the server discards their input), or
// watch until the user lets them act.
enum class PartnerInput { Control, ViewOnly, AskFirst };

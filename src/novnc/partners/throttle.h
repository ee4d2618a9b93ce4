// How many passwords one guesser may have judged: a pause after failures in a row, growing until a login.
#pragma once

class Throttle {
public:
    static constexpr int FAILURES_BEFORE_PAUSE = 3;
    static constexpr long long FIRST_PAUSE_MS = 10000;
    static constexpr long long LONGEST_PAUSE_MS = 300000;

    // A new connection asks to reach the password step. Refused during a
    // pause, and while the connections already at the password step could
    // bring the failures in a row to the pause: many parallel connections
    // get no more tries than one.
    bool admit(long long now_ms);
    // What admit() would answer, without admitting.
    bool would_admit(long long now_ms) const;
    // An admitted connection gave the right password.
    void succeeded();
    // An admitted connection left without logging in; `failed` when its
    // password was judged wrong.
    void left(bool failed, long long now_ms);

    // Set by a failure that started a pause: its length; cleared when read.
    long long take_new_pause();
    int failures_since_success() const { return failures_total; }
    // Neither waiting for a verdict nor failed since its last login.
    bool fresh() const { return waiting == 0 && failures_total == 0; }
    // Nothing waits, no pause runs, and the last failure is long enough
    // past that forgetting it lets no guesser go faster than the longest
    // pause would.
    bool idle(long long now_ms) const
    {
        return waiting == 0 && now_ms >= paused_until && now_ms - last_failure_ms >= LONGEST_PAUSE_MS;
    }
    // When the running pause ends; 0 when none runs.
    long long pause_ends(long long now_ms) const { return paused_until > now_ms ? paused_until : 0; }

private:
    int waiting = 0; // admitted, not yet logged in or gone
    int failures_in_row = 0;
    int failures_total = 0;
    int pauses = 0;
    long long paused_until = 0;
    long long last_failure_ms = 0;
    long long new_pause = 0;
};

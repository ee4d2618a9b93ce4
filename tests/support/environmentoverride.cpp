/*
 * Changes environment variables while recording what each held before, so that undoing the records
 * in reverse brings the first state back.
 */
#include "environmentoverride.h"

#include <QtGlobal>

EnvironmentOverride::EnvironmentOverride(std::initializer_list<QPair<const char *, QByteArray>> values)
{
    for (const auto &value : values)
        set(value.first, value.second);
}

void EnvironmentOverride::set(const char *name, const QByteArray &value)
{
    // Recorded before the change; was_set tells a variable that was empty from one that was unset.
    saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

void EnvironmentOverride::restore()
{
    // the latest first, so a name set twice ends as it began
    while (!saved.isEmpty()) {
        const Saved last = saved.takeLast();
        if (last.was_set)
            qputenv(last.name, last.value);
        else
            qunsetenv(last.name);
    }
}

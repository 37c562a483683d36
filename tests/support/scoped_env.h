/*
 * Remembers whether the variable was set and its value, applies the given value, and on
 * destruction restores the old value or unsets it again.
 */
#pragma once

#include <optional>

#include <QByteArray>
#include <QtGlobal>

namespace pralo::test {

// Sets an environment variable for the fixture's lifetime and restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value) : name_(name) {
        // saved_ stays empty for an unset variable, so the destructor unsets it.
        if (qEnvironmentVariableIsSet(name)) saved_ = qgetenv(name);
        set(value);
    }
    ~ScopedEnv() { set(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // An empty optional unsets the variable rather than setting it to an empty value.
    void set(const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    std::optional<QByteArray> saved_;
};

}  // namespace pralo::test

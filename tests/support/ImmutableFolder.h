#pragma once

#include <QString>

namespace tw::test {

// Makes a folder immutable (chattr +i) for its lifetime, the way a test makes a folder refuse
// every change although it runs as root. Tests skip when isSet() is false.
class ImmutableFolder {
public:
    explicit ImmutableFolder(QString path);
    ~ImmutableFolder();
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;

    bool isSet() const { return m_set; }
    // Makes the folder changeable again before the end of the scope.
    void lift();

    static constexpr const char* SkipReason = "chattr +i is not available here";

private:
    QString m_path;
    bool m_set = false;
};

} // namespace tw::test

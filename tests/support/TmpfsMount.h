#pragma once

#include <QString>

namespace tw::test {

// Puts this test process into a mount namespace of its own, so that the mounts its tests make
// are seen by no other process and go when it ends. Call it from a static initialiser of the
// test file, before any thread starts: a namespace entered later would reach the calling thread
// only. Needs root; false when it cannot.
bool enterPrivateMountNamespace();

// A small tmpfs at a fresh folder below the test home, once the process has a mount namespace
// of its own: a file system apart from the home (another device, a volume that can be made
// read-only). Tests skip when isMounted() is false.
class TmpfsMount {
public:
    TmpfsMount();
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool isMounted() const { return m_mounted; }
    const QString& path() const { return m_path; }
    // Remounts it read-only, with everything already in it.
    bool makeReadOnly();

    static constexpr const char* SkipReason = "no private mount namespace with tmpfs here (needs root)";

private:
    QString m_path;
    bool m_mounted = false;
};

} // namespace tw::test

#pragma once

#include <QString>
#include <atomic>
#include <thread>

namespace tw::test {

// A FIFO for code that must never open one and wait on it. While it stands, a writer looks
// for a reader every 100 ms and opens and closes its end when one is there: a reader stuck in
// open() or read() is let go (it sees the end of the file), so the test fails instead of
// hanging, and readersSeen() tells that somebody opened the FIFO at all.
class TestFifo {
public:
    explicit TestFifo(const QString& path);
    ~TestFifo();
    TestFifo(const TestFifo&) = delete;
    TestFifo& operator=(const TestFifo&) = delete;

    bool isValid() const { return m_valid; }
    const QString& path() const { return m_path; }
    int readersSeen() const { return m_readersSeen.load(); }

private:
    QString m_path;
    bool m_valid = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_readersSeen{0};
    std::thread m_writer;
};

} // namespace tw::test

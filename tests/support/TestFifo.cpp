/*
 * Creates a FIFO and runs a background thread that polls it for readers until the object is
 * destroyed.
 */
#include "support/TestFifo.h"

#include <QFile>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::test {

TestFifo::TestFifo(const QString& path) : m_path(path)
{
    const QByteArray native = QFile::encodeName(path);
    m_valid = ::mkfifo(native.constData(), 0600) == 0;
    if (!m_valid)
        return;
    m_writer = std::thread([this, native] {
        while (!m_stop.load()) {
            // Succeeds only while a reader has the FIFO open (or waits to).
            const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ++m_readersSeen;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

TestFifo::~TestFifo()
{
    // The thread stops within one 100 ms sleep, and the FIFO is removed only when this object
    // created it.
    m_stop = true;
    if (m_writer.joinable())
        m_writer.join();
    if (m_valid)
        QFile::remove(m_path);
}

} // namespace tw::test

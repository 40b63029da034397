/*
 * Sets the immutable attribute with chattr when constructed, and clears it in lift() or the
 * destructor only if setting it had succeeded.
 */
#include "support/ImmutableFolder.h"

#include <QProcess>

namespace tw::test {

ImmutableFolder::ImmutableFolder(QString path)
    : m_path(std::move(path))
{
    m_set = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path}) == 0;
}

ImmutableFolder::~ImmutableFolder()
{
    lift();
}

void ImmutableFolder::lift()
{
    if (!m_set)
        return;
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
    // Clearing the flag makes a second lift(), including the destructor's, do nothing.
    m_set = false;
}

} // namespace tw::test

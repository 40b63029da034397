/*
 * Declares the program's error domain, its numeric codes and the functions that build errors in
 * it. It also declares a test for the no-such-file case in the platform's file-error domain. Each
 * builder in the matching source file uses the code of the same name.
 */
#pragma once

#include "core/FileFormat.h"
#include "platform/base/Error.h"

#include <QUrl>

// The program's own error domain and its constructors.
inline const QString TallywickErrorDomain = QStringLiteral("Tallywick");

// Explicit values starting at 1 keep each code stable when entries are added or reordered.
enum TallywickErrorCode : qint64 {
    TallywickErrorImageSourceCreate = 1,
    TallywickErrorImageDestinationFinalize = 2,
    TallywickErrorImageDestinationCreate = 3,
    TallywickErrorCreateVnodeDispatchSource = 4,
    TallywickErrorNoVnodeDispatchSource = 5,
};

Error tallywickErrorCGImageSourceCreateWithURL(const QUrl& url);
Error tallywickErrorCGImageDestinationFinalizeWithURL(const QUrl& url, const FileFormatPtr& format);
Error tallywickErrorCGImageDestinationCreateWithURL(const QUrl& url, const FileFormatPtr& format);
Error tallywickErrorCreateVnodeDispatchSourceForFileURL(const QUrl& url);
Error tallywickErrorNoVnodeDispatchSource();
Error tallywickErrorNoSuchFile(const QUrl& url);

bool ov_isCocoaFileNoSuchFileError(const Error& error);
Error tallywickErrorByAddingDropboxIncompatibilityInformation(const Error& error);

#pragma once

#include <QString>

// Uniform type identifiers of the image formats the programs read and write.
inline const QString kUTTypePNG = QStringLiteral("public.png");
inline const QString kUTTypeJPEG = QStringLiteral("public.jpeg");
inline const QString kUTTypeBMP = QStringLiteral("com.microsoft.bmp");
inline const QString kUTTypeGIF = QStringLiteral("com.compuserve.gif");
inline const QString kUTTypeTIFF = QStringLiteral("public.tiff");
inline const QString kUTTypePDF = QStringLiteral("com.adobe.pdf");

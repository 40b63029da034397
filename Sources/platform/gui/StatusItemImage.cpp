/*
 * Builds a status image by name. The "Template" suffix marks it as a template. The plain PNG and
 * then the @2x PNG from the main bundle's Images resources are appended, skipping any that are
 * missing or unreadable, so the list may be empty.
 */
#include "platform/gui/StatusItemImage.h"

#include "platform/apps/Bundle.h"

StatusItemImage StatusItemImage::imageNamed(const QString& name)
{
    StatusItemImage image;
    image.name = name;
    image.isTemplate = name.endsWith(QLatin1String("Template"));
    const Bundle& bundle = Bundle::mainBundle();
    for (const QString& variant : {name, name + QStringLiteral("@2x")}) {
        const QString path = bundle.pathForResource(variant, QStringLiteral("png"), QStringLiteral("Images"));
        if (path.isEmpty())
            continue;
        QImage representation(path);
        if (!representation.isNull())
            image.representations << representation;
    }
    return image;
}

/*
 * Default reading of a paste or drop: its plain text as one literal element, or nothing.
 */
#include "platform/gui/TokenFieldDelegate.h"

#include <QMimeData>

QVariantList TokenFieldDelegate::readFromPasteboard(TokenField*, const QMimeData* data)
{
    if (data && data->hasText())
        return {data->text()};
    return {};
}

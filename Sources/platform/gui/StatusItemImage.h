#pragma once

#include <QImage>
#include <QList>
#include <QString>

// An image of the status bar, looked up by name in the main bundle's "Images" resources
// ("<name>.png", with "<name>@2x.png" for dense screens). A name ending in "Template" makes a
// template image: only its shape counts, drawn in the panel's text colour.
struct StatusItemImage {
    QString name;
    QList<QImage> representations;  // smallest first
    bool isTemplate = false;

    bool isNull() const { return representations.isEmpty(); }
    static StatusItemImage imageNamed(const QString& name);
};

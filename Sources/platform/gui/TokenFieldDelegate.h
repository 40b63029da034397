#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

class QMenu;
class QMimeData;
class TokenField;

// What a token field asks about its elements. An element is literal text (a QString) or a
// represented object of the delegate's own (any other QVariant).
class TokenFieldDelegate {
public:
    enum class TokenStyle { Token, PlainText };

    virtual ~TokenFieldDelegate() = default;

    // The object for text ended by a tokenizing character; an invalid QVariant keeps the text.
    virtual QVariant representedObjectForEditingString(TokenField*, const QString&) { return {}; }
    // The text shown for an object; a null text shows the element's own text.
    virtual QString displayStringForRepresentedObject(TokenField*, const QVariant&) { return {}; }
    virtual TokenStyle styleForRepresentedObject(TokenField*, const QVariant& object)
    {
        return object.typeId() == QMetaType::QString ? TokenStyle::PlainText : TokenStyle::Token;
    }
    virtual bool hasMenuForRepresentedObject(TokenField*, const QVariant&) { return false; }
    // The menu of a token (not owned by the field); null for none.
    virtual QMenu* menuForRepresentedObject(TokenField*, const QVariant&) { return nullptr; }
    // The elements actually added at `index` (typed, pasted or dropped).
    virtual QVariantList shouldAddObjects(TokenField*, const QVariantList& objects, int) { return objects; }
    // Writes elements for a copy or a drag; false lets the field write plain text instead.
    virtual bool writeRepresentedObjects(TokenField*, const QVariantList&, QMimeData*) { return false; }
    // The elements a paste or drop brings; the field reads plain text itself when this is
    // not overridden.
    virtual QVariantList readFromPasteboard(TokenField*, const QMimeData* data);
};

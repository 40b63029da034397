#pragma once

#include <QMenu>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class QAction;
class QMenu;

class TokenItem;
using TokenItemPtr = std::shared_ptr<TokenItem>;
Q_DECLARE_METATYPE(TokenItemPtr)

// The editing model of one token component of the file-name template: the variants of its
// kind, the chosen one, and a menu with one item per variant. Literal text is never a token.
// Tokens have identity only (no equality, no copying).
class TokenItem : public QObject {
    Q_OBJECT
public:
    ~TokenItem() override;

    // A new token of the first kind (date, time, counter, dimensions) that lists the text
    // as one of its editing strings; null for anything else. Exact comparison.
    static TokenItemPtr tokenItemWithEditingString(const QString& editingString);
    // The token inside a field element, or null when the element is literal text.
    static TokenItemPtr fromVariant(const QVariant& element);
    static QVariant toVariant(const TokenItemPtr& token) { return QVariant::fromValue(token); }
    // The token an item of a token's menu leads back to.
    static TokenItem* representedObject(const QAction* menuItem);

    // The archived class name ("DateTokenItem", ...).
    virtual QString className() const = 0;

    QStringList editingStrings() const { return m_editingStrings; }
    QStringList displayStrings() const { return m_displayStrings; }
    QMenu* menu() const { return m_menu.get(); }
    quint64 selectedIndex() const { return m_selectedIndex; }

    // Null when the selected index is out of range.
    QString currentEditingString() const;
    QString currentDisplayString() const;
    void setCurrentItem(quint64 index) { m_selectedIndex = index; }

    // Checks the item whose index in its menu is the selected index; always enabled.
    bool validateMenuItem(QAction* item) const;

    // Archive form: "editingStrings", "displayStrings", "menu" (the item titles) and
    // "selectedIndex", plus the class name.
    QVariantMap encode() const;
    // A token of the archived class holding the archived values exactly; null (with the
    // reason) unless the class is one of the four kinds, its editing strings are that kind's
    // variants in their order, the other two lists are short texts of the same count and the
    // index is in range.
    static TokenItemPtr decode(const QVariantMap& archive, QString* reason = nullptr);

protected:
    TokenItem() = default;
    // The set-up of a new token of a kind: its variants, localized display texts, the menu.
    void setUp(const QStringList& editingStrings, const QStringList& displayKeys, const QStringList& fallbacks);

private:
    void setMenuTitles(const QStringList& titles);

    QStringList m_editingStrings;
    QStringList m_displayStrings;
    std::unique_ptr<QMenu> m_menu;
    quint64 m_selectedIndex = 0;
};

class DateTokenItem : public TokenItem {
    Q_OBJECT
public:
    DateTokenItem();
    explicit DateTokenItem(const QString& editingString);
    static bool matchesEditingString(const QString& text);
    QString className() const override { return QStringLiteral("DateTokenItem"); }

private:
    friend class TokenItem;
    struct Plain {};
    explicit DateTokenItem(Plain) {}
};

class TimeTokenItem : public TokenItem {
    Q_OBJECT
public:
    TimeTokenItem();
    explicit TimeTokenItem(const QString& editingString);
    static bool matchesEditingString(const QString& text);
    QString className() const override { return QStringLiteral("TimeTokenItem"); }

private:
    friend class TokenItem;
    struct Plain {};
    explicit TimeTokenItem(Plain) {}
};

class CounterTokenItem : public TokenItem {
    Q_OBJECT
public:
    CounterTokenItem();
    explicit CounterTokenItem(const QString& editingString);
    static bool matchesEditingString(const QString& text);
    QString className() const override { return QStringLiteral("CounterTokenItem"); }

private:
    friend class TokenItem;
    struct Plain {};
    explicit CounterTokenItem(Plain) {}
};

class DimensionTokenItem : public TokenItem {
    Q_OBJECT
public:
    DimensionTokenItem();
    explicit DimensionTokenItem(const QString& editingString);
    static bool matchesEditingString(const QString& text);
    QString className() const override { return QStringLiteral("DimensionTokenItem"); }

private:
    friend class TokenItem;
    struct Plain {};
    explicit DimensionTokenItem(Plain) {}
};

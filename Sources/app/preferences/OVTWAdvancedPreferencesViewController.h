#pragma once

#include "app/tokens/TokenItem.h"
#include "platform/gui/PreferencesPane.h"
#include "platform/gui/TokenFieldDelegate.h"
#include "platform/gui/TokenField.h"
#include "platform/settings/UserDefaults.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QAction;

// The Advanced pane: the five automatic actions with their folder, extension and application,
// the preview of the next file name, and the template editor sheet (Customize…).
class OVTWAdvancedPreferencesViewController : public PreferencesPane, public TokenFieldDelegate {
    Q_OBJECT
public:
    // Tags of the pop-up items (item data).
    enum Tag {
        WhereCurrentTag = 400, WhereChooseTag = 401, WhereRefreshTag = 402,
        OpenWithCurrentTag = 600, OpenWithChooseTag = 601,
        ExtensionCurrentTag = 700, ExtensionTypeTag = 701,
    };
    // Tags of the template editor's source fields.
    enum SourceTag { DateSourceTag = 100, TimeSourceTag = 101, CounterSourceTag = 102, DimensionsSourceTag = 103 };

    explicit OVTWAdvancedPreferencesViewController(QObject* parent = nullptr);
    ~OVTWAdvancedPreferencesViewController() override;

    QString paneIdentifier() const override { return QStringLiteral("Advanced"); }
    QString toolbarItemLabel() const override;
    QIcon toolbarItemImage() const override;

    static QStringList standardUserDefaultsKeyPathsToObserve();
    bool isObservingKVO() const { return !m_observers.empty(); }
    void viewWillAppear() override;
    void viewDidDisappear() override;

    void updateUI();
    void whereAction();
    void extensionAction();
    void openWithAction();
    void customizeNameAction();

    // The extension sheet.
    QString validatedExtension() const;
    void updateExtensionSheetUI();

    // The template editor sheet.
    QString customizeNameSheetCurrentAutoFormatString() const;
    void customizeNameSheetUpdatePreview();
    void selectTokenItemAction(QAction* menuItem);
    // The Reset Counter button stands for the application's command "resetAutoRenameCounter:"
    // (sent along the menu's responder chain; when nobody answers, the pane stores a count
    // of 0 and synchronizes, as that command does). Tests may put another command in.
    void setResetCounterCommand(std::function<void()> command) { m_resetCounter = std::move(command); }

    bool validateMenuItem(QAction* item) const;
    bool isResetCounterEnabled() const;

    QString previewFileName() const;
    static QString previewFileNameWithRenameFormat(const QString& renameFormat, qint64 renameCount, bool reformat,
                                                   const QString& reformatExtension);
    static QString labelStringWithPreviewFileName(const QString& name);
    // The field value of a template text, and back.
    static QVariantList tokenFieldValueForTemplate(const QVariant& storedTemplate);
    static QString templateForTokenFieldValue(const QVariantList& value);

    // Whether the application chooser offers an application.
    static bool shouldEnableApplication(const QString& identifier);

    // Controls, for the window's tests.
    QComboBox* wherePopupButton() const { return m_where; }
    QComboBox* extensionPopupButton() const { return m_extension; }
    QComboBox* openWithPopupButton() const { return m_openWith; }
    QLabel* previewFileNameLabel() const { return m_preview; }
    QDialog* extensionSheet() const { return m_extensionSheet; }
    QLineEdit* extensionSheetTextField() const { return m_extensionField; }
    QPushButton* extensionSheetOKButton() const { return m_extensionOK; }
    QDialog* customizeNameSheet() const { return m_nameSheet; }
    TokenField* customizeNameSheetTokenField() const { return m_tokenField; }
    TokenField* sourceField(int tag) const;
    QLabel* customizeNameSheetPreviewLabel() const { return m_namePreview; }
    QPushButton* resetCounterButton() const { return m_resetCounterButton; }

    // TokenFieldDelegate.
    QVariant representedObjectForEditingString(TokenField*, const QString& text) override;
    QString displayStringForRepresentedObject(TokenField*, const QVariant& object) override;
    TokenStyle styleForRepresentedObject(TokenField*, const QVariant& object) override;
    bool hasMenuForRepresentedObject(TokenField* field, const QVariant& object) override;
    QMenu* menuForRepresentedObject(TokenField*, const QVariant& object) override;
    QVariantList shouldAddObjects(TokenField*, const QVariantList& objects, int index) override;
    bool writeRepresentedObjects(TokenField*, const QVariantList& objects, QMimeData* data) override;
    QVariantList readFromPasteboard(TokenField*, const QMimeData* data) override;

protected:
    bool viewDidLoad(Error* error) override;

private:
    QString currentExtension();
    QWidget* paneWindow() const;

    UserDefaults& m_defaults;
    std::vector<UserDefaults::ObserverId> m_observers;
    std::function<void()> m_resetCounter;

    QPointer<QLabel> m_instructions, m_preview, m_presentLabel;
    QPointer<QAbstractButton> m_move, m_rename, m_reformat, m_present, m_openWithBox;
    QPointer<QPushButton> m_customize;
    QPointer<QComboBox> m_where, m_extension, m_openWith;
    QString m_openWithUntitled;  // item 0's title in the interface file
    // The identifier whose missing application, or name, was logged last.
    std::optional<QString> m_missingAppLoggedFor, m_missingNameLoggedFor;

    QPointer<QDialog> m_extensionSheet;
    QPointer<QLabel> m_extensionLabel;
    QPointer<QLineEdit> m_extensionField;
    QPointer<QPushButton> m_extensionOK, m_extensionCancel;

    QPointer<QDialog> m_nameSheet;
    QPointer<TokenField> m_tokenField;
    QPointer<QPushButton> m_resetCounterButton, m_nameOK, m_nameCancel;
    QPointer<QLabel> m_nameInfo, m_nameName, m_namePreview, m_dateLabel, m_timeLabel, m_counterLabel, m_dimensionsLabel;
    QPointer<QGroupBox> m_nameBox;
    // The stored template when the field shows it cut (it is longer than the field holds), and
    // the field's template just after: while the field holds that again (unedited, or undone
    // back to it), the stored template is what the sheet shows and keeps.
    std::optional<QString> m_cutTemplate;
    QString m_cutTemplateStart;
    bool showsCutTemplate() const;
};

/*
 * Drives the file-name template editor sheet of the advanced preferences pane through real key,
 * mouse, input-method, clipboard and drag events. It checks the token field's elements, the live
 * preview line, the OK button and what gets stored under the auto-rename format key. A stored
 * template is colon-separated, each component being literal text or a token's editing string.
 * openEditor opens the sheet and returns its field; describe turns the field's value into strings
 * so literal text and tokens compare in one list. The cases cover tokenizing, variant menus, undo,
 * copy, paste and drop, refused clipboard data, control characters, the 255-byte name limit and
 * very long templates.
 */
#include "PreferencesFixture.h"

#include "app/tokens/TokenItem.h"
#include "app/tokens/TokenItemArchive.h"
#include "core/FileNameTemplate.h"
#include "platform/base/PropertyList.h"
#include "platform/gui/TokenField.h"

#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <functional>
#include <memory>

namespace {

class TemplateEditorTest : public PreferencesFixture {
protected:
    // Uses EXPECT rather than ASSERT because a function returning a pointer cannot hold ASSERT;
    // callers ASSERT on the returned field instead. The pane pointer is replaced on each call, so
    // every test reopens the editor before using pane.
    TokenField* openEditor()
    {
        pane = showAdvanced();
        auto* customize = pane->view()->findChild<QPushButton*>(QStringLiteral("customizeNameButton"));
        EXPECT_TRUE(customize);
        QTest::mouseClick(customize, Qt::LeftButton);
        TokenField* field = pane->customizeNameSheetTokenField();
        EXPECT_TRUE(field);
        if (field) {
            // Waits until the sheet is exposed so the key and mouse events that follow reach a
            // window that is shown.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(pane->customizeNameSheet()));
        }
        return field;
    }

    // Each element as the template writes it, tokens marked with their display text.
    static QStringList describe(const QVariantList& value)
    {
        QStringList out;
        for (const QVariant& e : value) {
            if (const TokenItemPtr t = TokenItem::fromVariant(e))
                out << QStringLiteral("[%1|%2]").arg(t->currentEditingString(), t->currentDisplayString());
            else
                out << e.toString();
        }
        return out;
    }

    void clickOk() { QTest::mouseClick(pane->customizeNameSheet()->findChild<QPushButton*>("customizeNameSheetOKButton"), Qt::LeftButton); }
    // After an accepted OK the sheet is already gone, so Cancel is clicked only while a sheet is
    // still attached.
    void clickCancelIfOpen()
    {
        if (Sheet::attachedSheet(controller->window()))
            clickCancel();
    }
    void clickCancel() { QTest::mouseClick(pane->customizeNameSheet()->findChild<QPushButton*>("customizeNameSheetCancelButton"), Qt::LeftButton); }

    // Delivers enter, move and drop events at one point, the way a real drag does. The point lies
    // just inside the left edge of the element the drop should land before, or near the field's
    // right edge when the index is past the last element.
    void drop(TokenField* field, const QMimeData* data, int beforeElement)
    {
        // Past the last element, no rectangle is asked for; the empty QRect sends the drop to the
        // right edge.
        const QRect r = beforeElement < field->objectValue().size() ? field->elementRect(beforeElement) : QRect();
        const QPoint at = r.isValid() ? QPoint(r.left() + 1, r.center().y()) : QPoint(field->width() - 5, field->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field, &enter);
        // A field that refuses the drag enter would not take the drop, so the helper stops there.
        ASSERT_TRUE(enter.isAccepted());
        QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field, &move);
        QDropEvent dropEvent(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field, &dropEvent);
        EXPECT_TRUE(dropEvent.isAccepted());
    }

    OVTWAdvancedPreferencesViewController* pane = nullptr;
};

TEST_F(TemplateEditorTest, OpensTheStoredTemplateAndOkStoresItAgain)
{
    // Three components: two tokens with a literal hyphen between them. OK must store the template
    // exactly as it was read.
    defaults().setObject(QStringLiteral("$DateYYYY$:-:$Counter2$"), DefaultsKey::autoRenameFormat);
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    EXPECT_EQ(describe(field->objectValue()), (QStringList{"[$DateYYYY$|YYYY Date]", "-", "[$Counter2$|07]"}));
    // Source field 103 offers one token to drag from; it is also used by the drop test.
    EXPECT_EQ(pane->sourceField(103)->objectValue().size(), 1);
    clickOk();
    EXPECT_FALSE(Sheet::attachedSheet(controller->window()));
    EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), QStringLiteral("$DateYYYY$:-:$Counter2$"));
}

TEST_F(TemplateEditorTest, TypingTokenizesAtColonAndPreviewFollowsEachCharacter)
{
    // With the count at 41, the preview shows the next number, 42, padded to three digits as 042.
    defaults().setInteger(41, DefaultsKey::autoRenameCount);
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    // The colon ends the component, so "Shot" becomes a literal element, and the following text
    // waits as pending text until another colon ends it.
    QTest::keyClicks(field, QStringLiteral("Shot:"));
    QTest::keyClicks(field, QStringLiteral("$Counter3"));
    EXPECT_EQ(field->pendingText(), QStringLiteral("$Counter3"));
    QTest::keyClicks(field, QStringLiteral("$"));
    // The typed editing string already counts before it is a token.
    EXPECT_EQ(pane->customizeNameSheetPreviewLabel()->text(), QStringLiteral("The new file name will be similar to “Shot042.png”"));
    // Commas are plain text: "a,b" stays one literal element between two tokens.
    QTest::keyClicks(field, QStringLiteral(":a,b:$TimeHH$:"));
    EXPECT_EQ(describe(field->objectValue()), (QStringList{"Shot", "[$Counter3$|007]", "a,b", "[$TimeHH$|HH Time]"}));
    // Literal text is plain, without a menu; tokens have one.
    EXPECT_TRUE(field->menuArrowRect(2).isEmpty());
    EXPECT_FALSE(field->menuArrowRect(3).isEmpty());

    // Backspace takes a whole token, then literal text character by character.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(describe(field->objectValue()), (QStringList{"Shot", "[$Counter3$|007]", "a,"}));
    // Shift+Left twice selects the text and the token; typing replaces them.
    QTest::keyClick(field, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(field->selectionEnd() - field->selectionStart(), 2);
    QTest::keyClicks(field, QStringLiteral("X:"));
    EXPECT_EQ(describe(field->objectValue()), (QStringList{"Shot", "X"}));
    // Ctrl+A then Delete empties the field, and the preview quotes an empty name.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_TRUE(field->objectValue().isEmpty());
    EXPECT_EQ(pane->customizeNameSheetPreviewLabel()->text(), QStringLiteral("The new file name will be similar to “”"));
}

TEST_F(TemplateEditorTest, VariantMenuReplacesTheTokenAndMovesTheCheckMark)
{
    // The token is followed by a literal x so the test can see the token replaced in place while
    // the rest stays.
    defaults().setObject(QStringLiteral("$DateShort$:x"), DefaultsKey::autoRenameFormat);
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    const TokenItemPtr before = TokenItem::fromVariant(field->objectValue().value(0));
    ASSERT_TRUE(before);
    const QString previewBefore = pane->customizeNameSheetPreviewLabel()->text();

    // Clicking the arrow beside the token opens its variant menu; the current variant, Short Date,
    // is the first action and is checked.
    QTest::mouseClick(field, Qt::LeftButton, {}, field->menuArrowRect(0).center());
    QMenu* menu = field->visibleMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->actions().at(0)->isChecked());
    QAction* mm = menu->actions().at(7);
    EXPECT_EQ(mm->text(), QStringLiteral("MM Date"));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(mm).center());
    QApplication::processEvents();

    const TokenItemPtr after = TokenItem::fromVariant(field->objectValue().value(0));
    ASSERT_TRUE(after);
    // Choosing a variant puts a new token object in place of the old one rather than changing it.
    EXPECT_NE(after.get(), before.get());
    EXPECT_EQ(after->currentEditingString(), QStringLiteral("$DateMM$"));
    EXPECT_NE(pane->customizeNameSheetPreviewLabel()->text(), previewBefore);
    // The caret stays beside the token; the change is one undo step, the preview following.
    EXPECT_EQ(field->cursorPosition(), 1);
    // Undo returns to Short Date and the previous preview, and Ctrl+Shift+Z redoes the change, so
    // the replacement is recorded as one step.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(describe(field->objectValue()), (QStringList{"[$DateShort$|Short Date]", "x"}));
    EXPECT_EQ(pane->customizeNameSheetPreviewLabel()->text(), previewBefore);
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(describe(field->objectValue()), (QStringList{"[$DateMM$|MM Date]", "x"}));
    EXPECT_NE(pane->customizeNameSheetPreviewLabel()->text(), previewBefore);

    QTest::mouseClick(field, Qt::LeftButton, {}, field->menuArrowRect(0).center());
    QMenu* again = field->visibleMenu();
    ASSERT_TRUE(again);
    // Reopened, the menu checks only the chosen variant, at index 7.
    for (int i = 0; i < again->actions().size(); ++i)
        EXPECT_EQ(again->actions().at(i)->isChecked(), i == 7) << i;
    QTest::keyClick(again, Qt::Key_Escape);
    clickOk();
    EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), QStringLiteral("$DateMM$:x"));
}

// Dead keys, compose and input methods send their text as input-method events: it is typed text,
// a ":" in it ends a component, and it replaces a selection.
TEST_F(TemplateEditorTest, TextFromInputMethodsIsTyped)
{
    // Sends one input-method event carrying a preedit string, a commit string, or both, as an
    // input method would.
    auto send = [](TokenField* field, const QString& preedit, const QString& commit) {
        QInputMethodEvent event(preedit, {});
        event.setCommitString(commit);
        QApplication::sendEvent(field, &event);
    };
    const struct {
        const char* name;
        QString stored;
        std::function<void(TokenField*)> input;
        QStringList elements;
        QString storedAfterOk;
    } cases[] = {
        {"dead key", QString(),
         [&](TokenField* field) {
             QTest::keyClicks(field, "caf");
             send(field, QString(), QStringLiteral("é"));
             QTest::keyClicks(field, "s");
         },
         {"cafés"}, QStringLiteral("cafés")},
        {"preedit, then commit", QStringLiteral("a"),
         [&](TokenField* field) {
             // The caret rectangle before the preedit is kept so the test can see the preedit push
             // the caret to the right.
             const QRect caret = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
             EXPECT_TRUE(field->inputMethodQuery(Qt::ImEnabled).toBool());
             send(field, QStringLiteral("にほ"), QString());
             // Shown at the caret, not yet an element.
             EXPECT_GT(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), caret.left());
             EXPECT_EQ(describe(field->objectValue()), QStringList{"a"});
             // The committed colons split the text: "日本" ends a component, and the $TimeHH$
             // between the colons becomes a token.
             send(field, QString(), QStringLiteral("日本:$TimeHH$:"));
             // After a commit that ends in a colon, the new component is empty, so there is no
             // surrounding text yet.
             EXPECT_TRUE(field->inputMethodQuery(Qt::ImSurroundingText).toString().isEmpty());
             send(field, QStringLiteral("ご"), QString());
             send(field, QString(), QStringLiteral("語"));
             EXPECT_EQ(field->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("語"));
         },
         {"a", "日本", "[$TimeHH$|HH Time]", "語"}, QStringLiteral("a:日本:$TimeHH$:語")},
        {"commit over a selection", QStringLiteral("x:$DateShort$:y"),
         [&](TokenField* field) {
             // Home, Right, then Shift+Right selects the token between x and y, and the committed
             // é replaces it.
             QTest::keyClick(field, Qt::Key_Home);
             QTest::keyClick(field, Qt::Key_Right);
             QTest::keyClick(field, Qt::Key_Right, Qt::ShiftModifier);
             send(field, QString(), QStringLiteral("é"));
         },
         {"x", "é", "y"}, QStringLiteral("x:é:y")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null stored string removes the key, so that case opens the editor with no template
        // stored.
        if (c.stored.isNull())
            defaults().removeObjectForKey(DefaultsKey::autoRenameFormat);
        else
            defaults().setObject(c.stored, DefaultsKey::autoRenameFormat);
        TokenField* field = openEditor();
        ASSERT_TRUE(field);
        c.input(field);
        EXPECT_EQ(describe(field->objectValue()), c.elements);
        clickOk();
        EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), c.storedAfterOk);
    }
}

TEST_F(TemplateEditorTest, CopyAndPasteRoundTripAsTokensWithTheTemplateTextBeside)
{
    defaults().setObject(QStringLiteral("A:$TimeSS$"), DefaultsKey::autoRenameFormat);
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    const TokenItemPtr original = TokenItem::fromVariant(field->objectValue().value(1));
    // Copying all puts both the token archive format and the template's plain text on the
    // clipboard.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(clip);
    EXPECT_TRUE(clip->hasFormat(TokenItemArchive::MimeType));
    EXPECT_EQ(clip->text(), QStringLiteral("A:$TimeSS$"));  // what another program gets
    QTest::keyClick(field, Qt::Key_End);
    // Pasting at the end adds the two elements again, as new token objects, not the copied ones.
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(describe(field->objectValue()), (QStringList{"A", "[$TimeSS$|SS Time]", "A", "[$TimeSS$|SS Time]"}));
    EXPECT_NE(TokenItem::fromVariant(field->objectValue().value(3)).get(), original.get());

    // Plain text from elsewhere is one literal element, ":" and all; an editing string is a token.
    QApplication::clipboard()->setText(QStringLiteral("x:y"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QApplication::clipboard()->setText(QStringLiteral("$Dimensions1$"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(describe(field->objectValue()).mid(4), (QStringList{"x:y", "[$Dimensions1$|320x480]"}));
    clickOk();
    // Every element is joined with colons, so the pasted literal "x:y" brings its own colon into
    // the stored string.
    EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat),
              QStringLiteral("A:$TimeSS$:A:$TimeSS$:x:y:$Dimensions1$"));
}

// Five hundred tokens archive to more than a paste takes; the paste reads the template text.
TEST_F(TemplateEditorTest, ACopyTooLargeForItsArchiveIsPastedAsTheTemplateText)
{
    // 500 tokens, cycling through the whole token list, so the archive grows past MaxArchiveBytes.
    QStringList tokens;
    for (int i = 0; i < 500; ++i)
        tokens << FileNameTemplate::allTokens().at(i % FileNameTemplate::allTokens().size());
    const QString stored = tokens.join(QLatin1Char(':'));
    defaults().setObject(stored, DefaultsKey::autoRenameFormat);
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    ASSERT_EQ(field->objectValue().size(), 500);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(clip);
    ASSERT_GT(clip->data(TokenItemArchive::MimeType).size(), TokenItemArchive::MaxArchiveBytes);
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    // The archive is refused and the plain-text template is pasted as one literal element, so 500
    // + 1 = 501 elements, and the format string becomes the stored template, a colon, and the same
    // template again.
    EXPECT_EQ(field->objectValue().size(), 501);
    EXPECT_EQ(pane->customizeNameSheetCurrentAutoFormatString(), stored + QLatin1Char(':') + stored);
}

TEST_F(TemplateEditorTest, CraftedClipboardDataIsRefusedOrReadAsText)
{
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    // A date token whose chosen variant would write a counter and two more components.
    QVariantMap crafted = TokenItem::tokenItemWithEditingString(QStringLiteral("$DateShort$"))->encode();
    QVariantList editing = crafted.value(QStringLiteral("editingStrings")).toList();
    editing[0] = QStringLiteral("$Counter99$:evil/../x");
    crafted.insert(QStringLiteral("editingStrings"), editing);
    const QByteArray craftedToken =
        PropertyList::toXml(QVariantMap{{"$archiver", "TokenItem"}, {"root", QVariantList{crafted}}});
    // Each case gives the private archive data and an optional plain text. Whenever the archive is
    // refused, the text, if present, is pasted instead; with no text, nothing is added.
    const struct {
        const char* name;
        QByteArray privateData;
        QString text;
        QStringList added;
    } cases[] = {
        {"garbage with text", "\x00\xff not a plist", QStringLiteral("fallback"), {"fallback"}},
        {"garbage alone", "<plist><array><integer>1</integer></array></plist>", QString(), {}},
        {"foreign class", R"(<plist version="1.0"><dict><key>$archiver</key><string>TokenItem</string><key>root</key><array><dict><key>class</key><string>QProcess</string></dict></array></dict></plist>)", QString(), {}},
        {"huge", QByteArray(TokenItemArchive::MaxArchiveBytes + 10, 'a'), QStringLiteral("t"), {"t"}},
        {"token of another kind's editing string", craftedToken, QStringLiteral("plain"), {"plain"}},
    };
    for (const auto& c : cases) {
        // The field is emptied before each paste so only what that paste added is compared.
        field->setObjectValue({});
        auto* data = new QMimeData;
        data->setData(TokenItemArchive::MimeType, c.privateData);
        if (!c.text.isNull())
            data->setText(c.text);
        // The clipboard takes ownership of the QMimeData, so it is not deleted here.
        QApplication::clipboard()->setMimeData(data);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(describe(field->objectValue()), c.added) << c.name;
    }
    clickOk();
    // The last case leaves "plain" in the field, and OK stores it.
    EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), QStringLiteral("plain"));
}

// Typing drops control characters and the renaming window's name field shows them as blanks;
// text that comes by paste or drop becomes the same blanks, so no name or settings file gets one.
// The line and paragraph separators are line breaks too, also when typed; joiners and combining
// marks stay, as names use them.
TEST_F(TemplateEditorTest, PastedAndDroppedControlCharactersBecomeBlanks)
{
    // raw holds tab, newline, U+0001, DEL, U+2028 and U+2029 between letters, then a zero-width
    // joiner and a combining acute accent.
    const QString raw = QStringLiteral("a\tb\nc\x01" "d\x7f" "e") + QChar(0x2028) + QLatin1Char('f') + QChar(0x2029)
                        + QStringLiteral("g") + QChar(0x200D) + QStringLiteral("he") + QChar(0x0301);
    // Pasted or dropped, each of those six characters becomes one blank; the joiner and accent
    // stay.
    const QString blanked = QStringLiteral("a b c d e f g") + QChar(0x200D) + QStringLiteral("he") + QChar(0x0301);
    // Committed by an input method, the four ASCII control characters are dropped and only the two
    // separators become blanks.
    const QString typed = QStringLiteral("abcde f g") + QChar(0x200D) + QStringLiteral("he") + QChar(0x0301);
    auto textData = [&] {
        auto* data = new QMimeData;
        data->setText(raw);
        return data;
    };
    const struct {
        const char* name;
        std::function<void(TokenField*)> bring;
        QString expected;
    } cases[] = {
        {"pasted text",
         [&](TokenField* field) {
             QApplication::clipboard()->setMimeData(textData());
             QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
         },
         blanked},
        {"dropped text",
         [&](TokenField* field) {
             std::unique_ptr<QMimeData> data(textData());
             drop(field, data.get(), 1);
         },
         blanked},
        {"text in pasted token data",
         [&](TokenField* field) {
             auto* data = new QMimeData;
             data->setData(TokenItemArchive::MimeType, TokenItemArchive::archive({raw}));
             QApplication::clipboard()->setMimeData(data);
             QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
         },
         blanked},
        {"text committed by an input method",
         [&](TokenField* field) {
             QInputMethodEvent event(QString(), {});
             event.setCommitString(raw);
             QApplication::sendEvent(field, &event);
         },
         typed},
        {"separators typed as keys",
         [&](TokenField* field) {
             for (const QChar c : {QChar(0x2028), QChar(0x2029)}) {
                 QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                 QApplication::sendEvent(field, &press);
             }
         },
         QStringLiteral("  ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the literal "x", and End places the caret after it, so the brought
        // text must arrive as a second element.
        defaults().setObject(QStringLiteral("x"), DefaultsKey::autoRenameFormat);
        TokenField* field = openEditor();
        ASSERT_TRUE(field);
        QTest::keyClick(field, Qt::Key_End);
        c.bring(field);
        EXPECT_EQ(describe(field->objectValue()), (QStringList{"x", c.expected}));
        // The preview joins the components with no separator, so "x" is immediately followed by
        // the new text.
        EXPECT_TRUE(pane->customizeNameSheetPreviewLabel()->text().contains(QStringLiteral("x") + c.expected))
            << pane->customizeNameSheetPreviewLabel()->text().toStdString();
        clickOk();
        // Stored, the two components are joined with a colon.
        EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), QStringLiteral("x:") + c.expected);
    }
}

// A long template, stored before the window is made or pasted into the field: the sheet once
// grew to the name's width, with OK and Cancel beyond the screen, and the field hid all but
// the start of it.
TEST_F(TemplateEditorTest, LongTemplatesKeepTheSheetAtItsWidthWithinTheScreen)
{
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    // The sheet's and window's widths at the first opening are the sizes every later opening must
    // keep.
    const int designedSheet = pane->customizeNameSheet()->width();
    const int designedWindow = controller->window()->width();
    clickCancel();
    const QString pasted(5000, QLatin1Char('p'));
    const struct {
        const char* name;
        QString stored;
    } cases[] = {
        {"72 characters", QStringLiteral("Quarterly_dashboard_capture_before_the_release_review_meeting:$Counter3$")},
        {"5,000 characters", QString(4989, QLatin1Char('w')) + QStringLiteral(":$Counter3$")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old window is torn down and the events are processed before the template is stored,
        // so the new window controller reads the long template while it is built.
        Sheet::cancel(controller->window());
        controller.reset();
        QApplication::processEvents();
        defaults().setObject(c.stored, DefaultsKey::autoRenameFormat);
        controller = OVTWMakePreferencesWindowController();
        ASSERT_TRUE(controller->window());
        field = openEditor();
        ASSERT_TRUE(field);
        QDialog* sheet = pane->customizeNameSheet();
        const QRect screen = sheet->screen()->availableGeometry();
        // Checks that the window and sheet keep their widths and the sheet fits on the screen. OK,
        // Cancel, the preview and the field must lie inside the sheet. The preview must be tall
        // enough for its wrapped text, and every element must lie within the field's width.
        auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            QApplication::processEvents();
            EXPECT_EQ(controller->window()->width(), designedWindow);
            EXPECT_EQ(sheet->width(), designedSheet);
            EXPECT_LE(sheet->frameGeometry().width(), screen.width());
            QLabel* preview = pane->customizeNameSheetPreviewLabel();
            for (QWidget* w : {sheet->findChild<QWidget*>("customizeNameSheetOKButton"),
                               sheet->findChild<QWidget*>("customizeNameSheetCancelButton"), static_cast<QWidget*>(preview),
                               static_cast<QWidget*>(field)})
                EXPECT_TRUE(sheet->rect().contains(QRect(w->mapTo(sheet, QPoint(0, 0)), w->size())))
                    << w->objectName().toStdString();
            EXPECT_LE(preview->heightForWidth(preview->width()), preview->height());
            // Nothing of the field's content lies past its edges, and the caret's end is in view.
            const QVariantList value = field->objectValue();
            for (int i = 0; i < value.size(); ++i) {
                EXPECT_GE(field->elementRect(i).left(), 0) << i;
                EXPECT_LE(field->elementRect(i).right(), field->width()) << i;
            }
            // The last element, where the caret ends, must at least partly show.
            EXPECT_TRUE(field->rect().intersects(field->elementRect(int(value.size()) - 1)));
        };
        check("opened");
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        check("after pasting 5,000 characters");
        // A name that long can't be made: OK is refused and the stored template stays.
        clickOk();
        EXPECT_TRUE(Sheet::attachedSheet(controller->window()));
        EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), c.stored);
    }
}

// A large clipboard pasted or dropped by mistake: the field takes as much as it holds, which
// names a file too long to be made, so OK is refused; Ctrl+Z takes the paste back. Token
// data with more text than the field holds is refused, and its template text read instead.
TEST_F(TemplateEditorTest, ALargeClipboardFillsTheFieldAndIsTakenBackByUndo)
{
    const QString stored = QStringLiteral("A:$Counter3$");
    // The number of characters a paste is expected to add on top of the opened "A" and
    // "$Counter3$".
    const qsizetype room = TokenField::MaximumLength - 2;
    const QString text(400000, QLatin1Char('x'));
    const QString longText = text.left(200000);
    // Builds token data holding a counter token and 200,000 characters of text, optionally with
    // the template text beside it as plain text.
    auto tokenData = [&](bool withTemplateText) {
        const QVariantList elements{TokenItem::toVariant(TokenItem::tokenItemWithEditingString(QStringLiteral("$Counter3$"))), longText};
        auto* data = new QMimeData;
        data->setData(TokenItemArchive::MimeType, TokenItemArchive::archive(elements));
        if (withTemplateText)
            data->setText(OVTWAdvancedPreferencesViewController::templateForTokenFieldValue(elements));
        return data;
    };
    auto paste = [](QMimeData* data) {
        return [data](TokenField* field) {
            QApplication::clipboard()->setMimeData(data);
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        };
    };
    // Handed to the clipboard on paste, which takes ownership of it.
    auto* plain = new QMimeData;
    plain->setText(text);
    // The dropped data stays owned by the test, since a drop does not pass ownership.
    std::unique_ptr<QMimeData> dropped(tokenData(true));
    // When the token data is refused, its template text is read instead, cut to the room the field
    // has left.
    const QString readAsText = (QStringLiteral("$Counter3$:") + longText).left(room);
    const struct {
        const char* name;
        std::function<void(TokenField*)> bring;
        QString added;  // null: nothing
    } cases[] = {
        {"400,000 characters of text pasted", paste(plain), text.left(room)},
        {"token data holding 200,000 characters, with the template text", paste(tokenData(true)), readAsText},
        {"token data holding 200,000 characters alone", paste(tokenData(false)), QString()},
        {"token data holding 200,000 characters dropped", [&](TokenField* field) { drop(field, dropped.get(), 2); }, readAsText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults().setObject(stored, DefaultsKey::autoRenameFormat);
        TokenField* field = openEditor();
        ASSERT_TRUE(field);
        QTest::keyClick(field, Qt::Key_End);
        const QStringList opened = describe(field->objectValue());
        c.bring(field);
        const QStringList shown = describe(field->objectValue());
        // A paste adds one element or, when refused, none; the opened elements must stay unchanged
        // in front of it.
        ASSERT_EQ(shown.size(), opened.size() + (c.added.isNull() ? 0 : 1));
        EXPECT_EQ(shown.mid(0, opened.size()), opened);
        if (!c.added.isNull()) {
            // The sizes are compared first and the strings through EXPECT_TRUE, so a failure does
            // not print hundreds of thousands of characters.
            EXPECT_EQ(shown.back().size(), c.added.size());
            EXPECT_TRUE(shown.back() == c.added);
            // Any text that was added makes the name too long, so the preview ends with the byte
            // count, OK is refused, and Ctrl+Z takes the paste back.
            EXPECT_TRUE(pane->customizeNameSheetPreviewLabel()->text().endsWith(
                QStringLiteral("bytes, a file name can have at most 255.")));
            clickOk();
            EXPECT_TRUE(Sheet::attachedSheet(controller->window()));
            EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), stored);
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(describe(field->objectValue()), opened);
        }
        // Whether the paste was undone or never happened, the field again holds the opened
        // template, which fits, so OK now closes the sheet and stores it unchanged.
        clickOk();
        EXPECT_FALSE(Sheet::attachedSheet(controller->window()));
        EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), stored);
    }
}

// A file name has at most 255 bytes of UTF-8, counted for the sample name with its extension:
// a longer one would make every screenshot fail to be renamed.
TEST_F(TemplateEditorTest, ANameTooLongForAFileIsNamedSoAndRefused)
{
    // 27 copies of the token give 243 bytes, and 26 colons join them with the literal part that
    // follows.
    QStringList dimensions(27, QStringLiteral("$Dimensions2$"));  // 27 × "320 x 240": 243 bytes
    const struct {
        const char* name;
        QString format;
        bool reformat;
        qsizetype bytes;
    } cases[] = {
        {"250 bytes", QString(246, QLatin1Char('x')), false, 250},
        {"255 bytes", QString(251, QLatin1Char('x')), false, 255},
        {"256 bytes", QString(252, QLatin1Char('x')), false, 256},
        {"255 bytes in 130 letters", QString(125, QChar(0xE9)) + QLatin1Char('x'), false, 255},
        {"256 bytes in 130 letters", QString(126, QChar(0xE9)), false, 256},
        {"256 bytes in 88 letters", QString(84, QChar(0x65E5)), false, 256},
        {"255 bytes from tokens", (dimensions + QStringList{"xxxxxxxx"}).join(':'), false, 255},
        {"256 bytes from tokens", (dimensions + QStringList{"xxxxxxxxx"}).join(':'), false, 256},
        {"256 bytes with the reformat extension", QString(251, QLatin1Char('x')), true, 256},
    };
    // Only autoReformat changes per case; the reformat extension set here counts only where it is
    // on.
    defaults().setObject(QStringLiteral("jpeg"), DefaultsKey::autoReformatExtension);
    auto expectPreview = [](const QString& text, qsizetype bytes) {
        if (bytes > 255) {
            EXPECT_TRUE(text.startsWith(QStringLiteral("The new file name “"))) << text.toStdString();
            EXPECT_TRUE(text.endsWith(
                QStringLiteral("” is too long: it has %1 bytes, a file name can have at most 255.").arg(bytes)))
                << text.toStdString();
        } else {
            EXPECT_TRUE(text.startsWith(QStringLiteral("The new file name will be similar to “"))) << text.toStdString();
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults().setBool(c.reformat, DefaultsKey::autoReformat);
        defaults().setObject(c.format, DefaultsKey::autoRenameFormat);
        TokenField* field = openEditor();
        ASSERT_TRUE(field);
        {
            SCOPED_TRACE("the pane's line");
            expectPreview(pane->previewFileNameLabel()->text(), c.bytes);
        }
        expectPreview(pane->customizeNameSheetPreviewLabel()->text(), c.bytes);
        QPushButton* ok = pane->customizeNameSheet()->findChild<QPushButton*>("customizeNameSheetOKButton");
        // OK is enabled exactly while the sample name is 255 bytes or fewer.
        EXPECT_EQ(ok->isEnabled(), c.bytes <= 255);
        // The value is changed after the sheet opened, so a Return that stores something shows it
        // came from the field, and a refused Return leaves "before".
        defaults().setObject(QStringLiteral("before"), DefaultsKey::autoRenameFormat);
        // Return takes the default button only while it is enabled.
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(!Sheet::attachedSheet(controller->window()), c.bytes <= 255);
        EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat),
                  c.bytes <= 255 ? c.format : QStringLiteral("before"));
        // A refused Return leaves the sheet open, and it must be closed before the next case opens
        // it again.
        clickCancelIfOpen();
    }

    // Editing across the limit and back.
    defaults().setBool(false, DefaultsKey::autoReformat);
    // 251 x plus .png is exactly 255 bytes; one more character crosses the limit, and Backspace
    // returns to it.
    defaults().setObject(QString(251, QLatin1Char('x')), DefaultsKey::autoRenameFormat);
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    QPushButton* ok = pane->customizeNameSheet()->findChild<QPushButton*>("customizeNameSheetOKButton");
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, QStringLiteral("y"));
    expectPreview(pane->customizeNameSheetPreviewLabel()->text(), 256);
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(ok->isEnabled());
    clickOk();
    EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), QString(251, QLatin1Char('x')));
}

// A stored template far longer than the field holds (a damaged or hand-edited settings file)
// was laid out whole at every key, which froze the window for seconds. The field shows its
// start; until the field is edited, the preview is the stored template's and OK is refused, so
// nothing the field does not show is lost; Cancel keeps it. An edit makes the field's content
// the template, judged as any other.
TEST_F(TemplateEditorTest, AStoredTemplateLongerThanTheFieldShowsItsStartAndOkWaitsForAnEdit)
{
    // The field's capacity. Every stored template below is longer than it.
    const qsizetype most = TokenField::MaximumLength;
    const struct {
        const char* name;
        QString stored;
        QStringList shown;
        QString preview;      // the preview's end while unedited
        QString afterBackspace;  // the preview's end after a Backspace; null: OK takes it then
    } cases[] = {
        {"400,000 characters of text", QString(400000, QLatin1Char('A')), {QString(most, QLatin1Char('A'))},
         QStringLiteral("” is too long: it has 400004 bytes, a file name can have at most 255."),
         QStringLiteral("” is too long: it has 8195 bytes, a file name can have at most 255.")},
        // Empty parts name nothing: the stored name fits, the field still shows only a part.
        {"more empty parts than the field holds, then a name", QString(int(most) + 10, QLatin1Char(':')) + QStringLiteral("Shot"),
         QStringList(most, QString()), QStringLiteral("“Shot.png”"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults().setObject(c.stored, DefaultsKey::autoRenameFormat);
        TokenField* field = openEditor();
        ASSERT_TRUE(field);
        QLabel* preview = pane->customizeNameSheetPreviewLabel();
        QPushButton* ok = pane->customizeNameSheet()->findChild<QPushButton*>("customizeNameSheetOKButton");
        EXPECT_TRUE(describe(field->objectValue()) == c.shown) << describe(field->objectValue()).size();
        EXPECT_TRUE(preview->text().endsWith(c.preview)) << preview->text().right(80).toStdString();
        // OK stays refused until an edit, so a template longer than the field is never replaced by
        // the part shown.
        EXPECT_FALSE(ok->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(Sheet::attachedSheet(controller->window()));
        clickCancel();
        EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), c.stored);

        // What leaves the field as it opened is no edit: a key or an input method's text the
        // full field refuses, an edit undone.
        const std::pair<const char*, std::function<void(TokenField*)>> noEdits[] = {
            {"a key refused", [](TokenField* f) { QTest::keyClick(f, Qt::Key_Y); }},
            {"an input method's text refused",
             [](TokenField* f) {
                 QInputMethodEvent commit(QString(), {});
                 commit.setCommitString(QStringLiteral("y"));
                 QApplication::sendEvent(f, &commit);
             }},
            {"an edit undone",
             [](TokenField* f) {
                 QTest::keyClick(f, Qt::Key_Backspace);
                 QTest::keyClick(f, Qt::Key_Z, Qt::ControlModifier);
             }},
        };
        // Each of these leaves the field as it opened: still unedited, the stored template's
        // preview, OK refused, and the stored value kept.
        for (const auto& [what, act] : noEdits) {
            SCOPED_TRACE(what);
            field = openEditor();
            ASSERT_TRUE(field);
            act(field);
            preview = pane->customizeNameSheetPreviewLabel();
            ok = pane->customizeNameSheet()->findChild<QPushButton*>("customizeNameSheetOKButton");
            EXPECT_TRUE(describe(field->objectValue()) == c.shown) << describe(field->objectValue()).size();
            EXPECT_TRUE(preview->text().endsWith(c.preview)) << preview->text().right(80).toStdString();
            EXPECT_FALSE(ok->isEnabled());
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_TRUE(Sheet::attachedSheet(controller->window()));
            clickCancelIfOpen();
            EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), c.stored);
        }

        field = openEditor();
        ASSERT_TRUE(field);
        preview = pane->customizeNameSheetPreviewLabel();
        ok = pane->customizeNameSheet()->findChild<QPushButton*>("customizeNameSheetOKButton");
        QTest::keyClick(field, Qt::Key_Backspace);
        // Backspace removes one character or one empty element, so the total of characters plus
        // elements drops by exactly one.
        EXPECT_EQ(describe(field->objectValue()).join(QString()).size() + describe(field->objectValue()).size(),
                  c.shown.join(QString()).size() + c.shown.size() - 1);
        if (!c.afterBackspace.isNull()) {
            EXPECT_TRUE(preview->text().endsWith(c.afterBackspace)) << preview->text().right(80).toStdString();
            EXPECT_FALSE(ok->isEnabled());
            // Deleted down to a name that fits, the template is stored.
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, "Shot");
        }
        EXPECT_TRUE(ok->isEnabled());
        const QString edited = pane->customizeNameSheetCurrentAutoFormatString();
        clickOk();
        EXPECT_FALSE(Sheet::attachedSheet(controller->window()));
        EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), edited);
        // In the empty-parts case, the most − 1 empty elements left join with most − 2 colons and
        // name nothing, so OK takes them.
        EXPECT_EQ(edited, c.afterBackspace.isNull() ? QString(int(most) - 2, QLatin1Char(':')) : QStringLiteral("Shot"));
    }
}

TEST_F(TemplateEditorTest, DroppingASourceTokenAddsANewTokenFromTheArchive)
{
    defaults().setObject(QStringLiteral("a:b"), DefaultsKey::autoRenameFormat);
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    TokenField* source = pane->sourceField(103);
    ASSERT_TRUE(source);
    // Select the source token with the mouse and take what a drag of it carries.
    QTest::mouseClick(source, Qt::LeftButton, {}, source->elementRect(0).center());
    QTest::keyClick(source, Qt::Key_C, Qt::ControlModifier);
    std::unique_ptr<QMimeData> dragged(new QMimeData);
    for (const QString& f : QApplication::clipboard()->mimeData()->formats())
        dragged->setData(f, QApplication::clipboard()->mimeData()->data(f));
    // Dropped before element 1, the token lands between "a" and "b".
    drop(field, dragged.get(), 1);
    EXPECT_EQ(describe(field->objectValue()), (QStringList{"a", "[$Dimensions2$|320 x 480]", "b"}));
    // The field gets a new token from the archive, not the source field's own object.
    EXPECT_NE(TokenItem::fromVariant(field->objectValue().value(1)).get(),
              TokenItem::fromVariant(source->objectValue().value(0)).get());
    // The source field keeps its token and takes no drops.
    EXPECT_EQ(source->objectValue().size(), 1);
    // The source field refuses a drag entering it, so nothing can be dropped there.
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(source, &enter);
    EXPECT_FALSE(enter.isAccepted());
    // The drop is one undo step.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(describe(field->objectValue()), (QStringList{"a", "b"}));
}

TEST_F(TemplateEditorTest, CancelStoresNothingAndReopeningShowsTheStoredTemplate)
{
    // Typing "more:" adds a component that Cancel must throw away.
    defaults().setObject(QStringLiteral("keep"), DefaultsKey::autoRenameFormat);
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    QTest::keyClicks(field, QStringLiteral("more:"));
    clickCancel();
    EXPECT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), QStringLiteral("keep"));
    field = openEditor();
    ASSERT_TRUE(field);
    EXPECT_EQ(describe(field->objectValue()), QStringList{"keep"});
}

TEST_F(TemplateEditorTest, ResetCounterIsEnabledWhileTheCountIsAboveZero)
{
    // With a count of 5, the reset button starts enabled; clicking it stores 0, and the button
    // then disables itself.
    defaults().setInteger(5, DefaultsKey::autoRenameCount);
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    QPushButton* reset = pane->resetCounterButton();
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->isEnabled());
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(defaults().integerForKey(DefaultsKey::autoRenameCount), 0);
    EXPECT_FALSE(reset->isEnabled());
}

}  // namespace

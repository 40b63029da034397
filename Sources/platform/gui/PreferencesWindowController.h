#pragma once

#include "platform/gui/PreferencesPane.h"
#include "platform/gui/WindowController.h"

#include <QSize>
#include <memory>
#include <vector>

class QActionGroup;
class QStackedWidget;
class QToolBar;

// A preferences window: a toolbar of panes (one chosen at a time) over a stack of their
// views, sized to the chosen pane. Made once and shown again as it was left.
class PreferencesWindowController : public WindowController {
    Q_OBJECT
public:
    // Takes the panes, in toolbar order; the window's title is the chosen pane's label.
    explicit PreferencesWindowController(std::vector<std::unique_ptr<PreferencesPane>> panes, QObject* parent = nullptr);
    ~PreferencesWindowController() override;

    const std::vector<std::unique_ptr<PreferencesPane>>& panes() const { return m_panes; }
    PreferencesPane* paneWithIdentifier(const QString& identifier) const;
    PreferencesPane* selectedPane() const { return m_selected; }
    bool selectPane(const QString& identifier);

    QToolBar* toolbar() const { return m_toolbar; }

protected:
    bool windowDidLoad(Error* error) override;
    void windowClosing() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitWindowToPane(PreferencesPane* pane);

    std::vector<std::unique_ptr<PreferencesPane>> m_panes;
    PreferencesPane* m_selected = nullptr;
    QToolBar* m_toolbar = nullptr;
    QStackedWidget* m_stack = nullptr;
    QActionGroup* m_group = nullptr;
    QSize m_fittedPaneSize;     // what the chosen pane asked for at the last fitting
    bool m_fitting = false;
};

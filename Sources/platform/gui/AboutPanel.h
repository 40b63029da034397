#pragma once

#include <QPointer>
#include <QWidget>

// The standard About panel: the program's name, icon, version text and copyright, read from
// the main bundle's Info.plist. One panel per process, brought forward when shown again.
namespace AboutPanel {

// Shows the panel (loading it from "OVAboutPanel.ui" on first use); null when the file is missing.
QWidget* orderFrontStandardAboutPanel();

// The version text: "Version <short version> (<bundle version>)", or one of them when they
// are equal or only one is set.
QString versionText();

}  // namespace AboutPanel

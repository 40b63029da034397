#pragma once

// The main application's menu bar: the application menu, File, Window and Help. Items are
// found by their tags; commands are registered with the application delegate by action name.
namespace AppMainMenu {

enum Tag : int {
    ApplicationMenuTag = 100,
    FileMenuTag = 200,
    WindowMenuTag = 300,
    HelpMenuTag = 400,
    QuitItemTag = 101,
    CloseItemTag = 201,
    PrintItemTag = 202,
    MinimizeItemTag = 301,
};

// Builds the menus once (after the QApplication exists).
void build();

} // namespace AppMainMenu

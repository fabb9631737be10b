#pragma once
// The window's dialogs, scripted, for the window tests, the screenshot and
// layout tools and the window benchmark: nothing blocks on a modal dialog.
// Messages and errors are kept (and, with `echo`, also printed); each open or
// save dialog takes the next of `files`, and once those are used up answers
// with its standing answer, none meaning cancelled.

#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <optional>

#include "window/Dialogs.h"

class ScriptedDialogs : public window::Dialogs {
public:
    void ShowMessage(const QString& text) override {
        messages << text;
        if (echo) std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
    void ShowError(const QString& text) override {
        errors << text;
        if (echo) std::fprintf(stderr, "error: %s\n", qPrintable(text));
        if (onError) onError();
    }
    std::optional<QString> ChooseOpenFile() override { return Next(opened, openFile); }
    std::optional<QString> ChooseSaveFile() override { return Next(saved, saveFile); }

    QStringList messages;
    QStringList errors;
    QStringList files;                // answers to the next choices, either dialog's
    std::optional<QString> openFile;  // the open dialog's answer once `files` is used up
    std::optional<QString> saveFile;  // the save dialog's likewise
    int opened = 0;                   // how often each dialog was asked
    int saved = 0;
    bool echo = false;
    std::function<void()> onError;  // runs as an error is shown, while its box would be up

private:
    std::optional<QString> Next(int& count, const std::optional<QString>& standing) {
        ++count;
        if (files.isEmpty()) return standing;
        return files.takeFirst();
    }
};

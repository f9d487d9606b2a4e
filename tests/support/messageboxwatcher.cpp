/*
 * A 10 ms timer looks for a visible modal message box; it still fires inside a modal exec(), which
 * runs an event loop of its own.
 */
#include "support/messageboxwatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

MessageBoxWatcher::MessageBoxWatcher(QObject *parent)
    : QObject(parent)
{
    connect(&timer, &QTimer::timeout, this, &MessageBoxWatcher::poll);
    timer.start(10);
}

MessageBoxWatcher::~MessageBoxWatcher() = default;

void MessageBoxWatcher::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    // Recorded before it is closed, while the box and its parent still exist.
    boxes.append({box->windowTitle(), box->text(), box->parentWidget()});
    if (lookAt)
        lookAt(box);
    if (QAbstractButton *escape = box->escapeButton())
        escape->click();
    else
        box->reject();
}

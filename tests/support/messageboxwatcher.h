#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QMessageBox;
class QWidget;

// Answers the real message boxes that code under test opens while it lives: each box
// that comes up modal is recorded, handed to an optional look-first function (to grab it,
// say), and then closed with its Escape button, so that a modal exec() never blocks a test.
class MessageBoxWatcher : public QObject
{
    Q_OBJECT

public:
    struct Seen
    {
        QString title;
        QString text;
        QPointer<QWidget> parent;
    };

    explicit MessageBoxWatcher(QObject *parent = nullptr);
    ~MessageBoxWatcher() override;

    // Runs on each box while it is shown, before it is closed.
    void onShown(std::function<void(QMessageBox *)> look) { lookAt = std::move(look); }

    const QList<Seen> &seen() const { return boxes; }

private:
    void poll();

    QTimer timer;
    QList<Seen> boxes;
    std::function<void(QMessageBox *)> lookAt;
};

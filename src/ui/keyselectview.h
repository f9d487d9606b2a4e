#pragma once

#include <QKeyEvent>
#include <QModelIndex>
#include <QPersistentModelIndex>

#include <functional>

// An item view whose keyboard moves (arrows, Home, End, Page keys) report the row they land on,
// the way its clicked signal reports a click, so that what the keyboard highlights is also what
// the window shows. Moves that come from the mouse or from the program report nothing: the
// click already does.
template <typename View>
class KeySelectView : public View
{
public:
    using View::View;

    void setKeyMoveHandler(std::function<void(const QModelIndex &)> handler)
    {
        keyMoved = std::move(handler);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const QPersistentModelIndex before = this->currentIndex();
        View::keyPressEvent(event);
        const QModelIndex now = this->currentIndex();
        // Left and Right only change the column within the same row.
        if (keyMoved && now.isValid()
            && now.siblingAtColumn(0) != QModelIndex(before).siblingAtColumn(0))
            keyMoved(now);
    }

private:
    std::function<void(const QModelIndex &)> keyMoved;
};

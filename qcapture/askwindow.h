// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small window of the program's own that holds the focus while the
// desktop asks the user whether the program may take screenshots. GNOME
// shows that question only while a window of the asking program has the
// focus, and a capture started by the hotkey has none on the screen.

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <chrono>

class TAskWindow : public QWidget {
    Q_OBJECT
public:
    explicit TAskWindow(QWidget* parent = nullptr);

    // Shows the window in front; Ready follows once it has the focus, or
    // after limit when the desktop never gives it (the question is asked
    // then all the same, and the desktop's answer tells).
    void Open(std::chrono::milliseconds limit = std::chrono::seconds(3));
    // Hides the window; no Ready follows.
    void Close();

signals:
    void Ready();

protected:
    void changeEvent(QEvent* event) override;

private:
    void Arrive();

    QLabel* text_;
    QTimer limit_;
    bool waiting_ = false;
};

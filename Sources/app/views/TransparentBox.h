#pragma once

#include <QWidget>

// A translucent white panel with a thin frame, behind the renaming window's controls.
class TransparentBox : public QWidget {
    Q_OBJECT
public:
    explicit TransparentBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

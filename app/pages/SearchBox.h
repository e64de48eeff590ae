#pragma once
// The rounded box above the captures list: a magnifier and the search field.
// A click anywhere in the box starts editing the field.

#include <QLineEdit>
#include <QWidget>

namespace lumra {

class MagnifierMark : public QWidget {
public:
    explicit MagnifierMark(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class SearchField : public QLineEdit {
public:
    explicit SearchField(QWidget* parent = nullptr);
};

class SearchBox : public QWidget {
public:
    explicit SearchBox(QWidget* parent = nullptr);
    SearchField* field() const { return field_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    MagnifierMark* mark_;
    SearchField* field_;
};

}  // namespace lumra

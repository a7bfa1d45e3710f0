// PylHint71: the register hint window. Eighteen tabs in six rows of three,
// one per register group; the picture of the selected tab under them.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <array>

#include "ChildWindows.h"

class QLabel;

namespace views {

// The tab control SelReg71: 18 tabs, three to a row, six rows of 360 twips.
class HintTabControl : public QWidget {
    Q_OBJECT
public:
    explicit HintTabControl(QWidget* parent = nullptr);
    int Tab() const { return tab_; }
    void SetTab(int tab);          // like setting the current tab: notifies Click
    QRect TabRect(int tab) const;  // pixels
    static constexpr int kTabs = 18;

signals:
    void Click(int tab);

protected:
    void paintEvent(QPaintEvent* ev) override;
    void mousePressEvent(QMouseEvent* ev) override;

private:
    int tab_ = 0;
};

}  // namespace views

class PylHint71Window : public HintWindow {
    Q_OBJECT
public:
    explicit PylHint71Window(EditorSession& session, QWidget* parent = nullptr);

    void Form_Setup() override;
    void Form_Unload() override;
    void SetSelReg71Tab(int tab) override;
    int SelReg71Tab() const override;

    views::HintTabControl* SelReg71 = nullptr;
    QLabel* TMDISP = nullptr;
    QLabel* SLABEL71 = nullptr;
    // The picture TMDISP shows, as an image (for tests and screenshots).
    QImage Shown() const;

protected:
    void showEvent(QShowEvent* ev) override;
    void paintEvent(QPaintEvent* ev) override;

private:
    void SelReg71_Click();
    void ShowPicture(int tab);
    const QPixmap& BMAP(int i);

    std::array<QPixmap, views::HintTabControl::kTabs> bmap_;
    int shownTab_ = -1;
};

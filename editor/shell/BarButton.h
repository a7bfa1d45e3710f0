// A picture button of the main window's bar: a coloured area with labels inside.
// The button and its labels are one target: a click or double click on either
// does the same thing.
#pragma once
#include <QFrame>
#include <QList>
#include <cstdint>

class QLabel;

class BarButton : public QFrame {
    Q_OBJECT
public:
    BarButton(QWidget* parent, double left, double top, double width, double height,
              uint32_t colour);
    QLabel* AddLabel(const QString& text, double left, double top, double width, double height,
                     const QFont& font, const QColor& textColour = Qt::black);
    void SetColour(uint32_t bbggrr);
    uint32_t Colour() const { return m_colour; }
    void SetTip(const QString& tip);
    const QList<QLabel*>& Labels() const { return m_labels; }

Q_SIGNALS:
    void clicked();
    void doubleClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    uint32_t m_colour;
    QList<QLabel*> m_labels;
};

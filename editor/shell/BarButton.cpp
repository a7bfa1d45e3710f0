/*
 * A coloured frame that works as a button. Labels added to it are filtered so that presses stop at
 * them. A left release inside a label or the frame emits clicked, and a left double-click emits
 * doubleClicked. The colour is kept as a bbggrr value and painted through Look_Background.
 */
#include "BarButton.h"

#include "DialogLook.h"
#include "Colours.h"
#include "Twips.h"

#include <QLabel>
#include <QMouseEvent>

BarButton::BarButton(QWidget* parent, double left, double top, double width, double height,
                     uint32_t colour)
    : QFrame(parent), m_colour(colour) {
    setGeometry(Twips::Rect(left, top, width, height));
    setFrameShape(QFrame::NoFrame);
    SetColour(colour);
}

QLabel* BarButton::AddLabel(const QString& text, double left, double top, double width,
                            double height, const QFont& font, const QColor& textColour) {
    QLabel* label = Look_Label(this, text, left, top, width, height, font);
    Look_TextColour(label, textColour);
    // A new label copies the frame's current tooltip; SetTip keeps later tips the same on the
    // frame and every label.
    label->setToolTip(toolTip());
    label->installEventFilter(this);
    m_labels.append(label);
    return label;
}

void BarButton::SetColour(uint32_t bbggrr) {
    m_colour = bbggrr;
    Look_Background(this, Col(bbggrr));
    update();
}

void BarButton::SetTip(const QString& tip) {
    setToolTip(tip);
    for (QLabel* l : m_labels) l->setToolTip(tip);
}

bool BarButton::eventFilter(QObject* watched, QEvent* event) {
    // Only this button's own labels are handled; any other object goes on to the base filter.
    if (qobject_cast<QLabel*>(watched) && watched->parent() == this) {
        // CursorChange passes through, so the label keeps the pointer it was given.
        if (event->type() == QEvent::CursorChange) return false;
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton &&
                static_cast<QWidget*>(watched)->rect().contains(me->position().toPoint()))
                Q_EMIT clicked();
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                Q_EMIT doubleClicked();
            return true;
        }
        // Presses are swallowed, so the label itself never sees one.
        if (event->type() == QEvent::MouseButtonPress) return true;
    }
    return QFrame::eventFilter(watched, event);
}

// Accepting the press keeps it from the parent, and in Qt the widget that accepts a press also
// gets the matching release.
void BarButton::mousePressEvent(QMouseEvent* event) { event->accept(); }

void BarButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void BarButton::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Q_EMIT doubleClicked();
}

#include "app/status_bar.h"

namespace vellora::app {

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {}

void StatusBar::addPanel(const QString& text, int width) {
    auto* label = new QLabel(text, this);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
    label->setIndent(2);
    label->setTextFormat(Qt::PlainText);
    panels_.push_back({label, width});
    layoutPanels();
}

QString StatusBar::panelText(int index) const {
    return panels_.at(static_cast<size_t>(index)).label->text();
}

void StatusBar::setPanelText(int index, const QString& text) {
    QLabel* label = panels_.at(static_cast<size_t>(index)).label;
    label->setText(text);
    // A panel may be narrower than its text ("Статус: завершено не полностью! ..."): the whole
    // text is a hover away.
    label->setToolTip(text);
}

int StatusBar::panelWidth(int index) const {
    return panels_.at(static_cast<size_t>(index)).width;
}

void StatusBar::setPanelWidth(int index, int width) {
    panels_.at(static_cast<size_t>(index)).width = std::max(0, width);
    layoutPanels();
}

QRect StatusBar::panelRect(int index) const {
    return panels_.at(static_cast<size_t>(index)).label->geometry();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPanels();
}

void StatusBar::layoutPanels() {
    int x = 0;
    for (size_t i = 0; i < panels_.size(); ++i) {
        const bool last = i + 1 == panels_.size();
        const int w = last ? std::max(panels_[i].width, width() - x) : panels_[i].width;
        // One pixel between panels, as the panels of a status bar are drawn.
        panels_[i].label->setGeometry(x, 0, last ? w : std::max(0, w - 1), height());
        x += w;
    }
}

}  // namespace vellora::app

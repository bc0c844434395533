#pragma once
#include <QLabel>
#include <QWidget>
#include <vector>

namespace vellora::app {

// A status bar of fixed-width panels side by side; the last panel reaches to the right end.
class StatusBar : public QWidget {
    Q_OBJECT
  public:
    explicit StatusBar(QWidget* parent = nullptr);

    // Appends a panel of the given design width.
    void addPanel(const QString& text, int width);
    int panelCount() const { return static_cast<int>(panels_.size()); }
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);
    // The design width; the last panel is drawn wider when the bar has room.
    int panelWidth(int index) const;
    void setPanelWidth(int index, int width);
    // Where the panel is drawn (bar coordinates).
    QRect panelRect(int index) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void layoutPanels();

    struct Panel {
        QLabel* label;
        int width;
    };
    std::vector<Panel> panels_;
};

}  // namespace vellora::app

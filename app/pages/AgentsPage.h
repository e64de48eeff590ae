#pragma once
// The main window's agents page: the agents connected now, each with a pill
// that disconnects it; the row that copies the connect line; and the card that
// explains what to do with that line. While shown it looks at the listener
// files once a second and rebuilds only when something changed. Main thread.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/pages/rules/AgentsList.h"
#include "app/window/WindowPageObjects.h"

namespace lumra {

class ListenerAgents;
class PageView;
class PaletteButton;
class UiTimer;
class GroupCard;
class Stack;
namespace desktop {
class Pasteboard;
}

class AgentsPage : public QObject, public AgentsListPage {
public:
    // explainer: the how-it-works card for agents, or none.
    AgentsPage(std::shared_ptr<ListenerAgents> agents, std::shared_ptr<desktop::Pasteboard> board,
               QWidget* explainer = nullptr);
    ~AgentsPage() override;

    QWidget* view() override;
    void rebuild() override;
    void watch(bool on) override;

    void copyConnectTapped();
    void disconnectTapped(const std::string& id);
    void fitList();
    PaletteButton* copyButton() const { return copyButton_; }
    GroupCard* listCard() const { return listCard_; }
    int rowCount() const { return rowCount_; }
    bool watching() const;
    const std::string& shown() const { return shown_; }
    // The pills of the rows, by agent id.
    PaletteButton* pill(const std::string& id) const;

private:
    std::shared_ptr<ListenerAgents> agents_;
    std::shared_ptr<desktop::Pasteboard> board_;
    QPointer<PageView> view_;
    Stack* list_ = nullptr;
    GroupCard* listCard_ = nullptr;
    PaletteButton* copyButton_ = nullptr;
    QWidget* explainer_ = nullptr;
    UiTimer* timer_ = nullptr;
    std::string shown_;
    int rowCount_ = 0;
};

}  // namespace lumra

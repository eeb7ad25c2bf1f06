#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <memory>

#include "app/ErrorBox.h"
#include "app/Main.h"
#include "platform/widgets/OpenDialog.h"
#include "player/ResumeCheckpoints.h"
#include "tests/kits/EventLoopWait.h"
#include "tests/kits/QtPrinters.h"
#include "tests/kits/VirtualClockBackend.h"

// An open dialog that answers from a script instead of asking anybody.
class ScriptedOpenDialog : public OpenDialog {
public:
    std::optional<QString> execute(QWidget*) override {
        ++shown;
        std::optional<QString> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        return answer;
    }
    std::deque<std::optional<QString>> answers;
    int shown = 0;
};

// The window on a virtual clock, with its settings in a private directory and every
// error box recorded instead of shown. Construct only after the settings are in place:
// the window restores them as it is created.
struct FormKit {
    explicit FormKit(const QString& configHome = QString()) {
        if (configHome.isEmpty()) {
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        } else {
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
        }
        // The start-up's crash mark too stays in the kit.
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_config.filePath("state")));
        setErrorBoxPresenter([this](QWidget*, const QString& text) { errors << text; });
    }
    ~FormKit() {
        form.reset();
        setErrorBoxPresenter({});
    }

    TForm1& create(TForm1::Start start = TForm1::Start::AtLastPlace) {
        auto scripted = std::make_unique<ScriptedOpenDialog>();
        dialog = scripted.get();
        form = std::make_unique<TForm1>(backend, std::move(scripted), start);
        settle();
        return *form;
    }

    // Delivers everything posted, including what the delivered events post in turn, and waits
    // for the checkpoints it took to be on disk.
    static void settle() {
        deliverPosted(kFormPasses);
        for (QWidget* window : QApplication::topLevelWidgets())
            for (ResumeCheckpoints* checkpoints : window->findChildren<ResumeCheckpoints*>())
                checkpoints->waitForWrites();
    }

    void choose(const QString& path) {
        dialog->answers.push_back(path);
        form->ChangeMP3Music1->trigger();
        settle();
    }

    bool playEnabled() const;
    bool stopEnabled() const;

    QTemporaryDir m_config;
    VirtualClockBackend backend;
    ScriptedOpenDialog* dialog = nullptr;
    std::unique_ptr<TForm1> form;
    QStringList errors;
};

// drag-source URI...: a small window that drags the URIs given (text/uri-list) as soon as a
// mouse button goes down on it, as a file manager does; the drop's target is found by the X
// server's pointer, moved by the test (xdotool). Prints the action the target accepted
// ("copy", or "ignore" when nobody took it) once the drop is made, then runs on until it is
// ended: the target reads the URIs from it after the drop.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {
class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : m_urls(std::move(urls)) {
        setWindowTitle(QStringLiteral("Kelto drag source"));
        setFixedSize(120, 80);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* data = new QMimeData;
        data->setUrls(m_urls);
        // Kept: the target asks for the data after exec() has returned.
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("%s\n", action == Qt::CopyAction ? "copy" : "ignore");
        std::fflush(stdout);
    }

private:
    QList<QUrl> m_urls;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (const QString& argument : app.arguments().mid(1)) urls << QUrl(argument);
    DragSource source(urls);
    source.move(20, 20);
    source.show();
    return app.exec();
}

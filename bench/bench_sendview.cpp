// Cost of one send-and-echo into the send view when the view already holds
// many lines, for the view helper and for the whole-text rewrite it replaced
// (take the whole text, add the line, clear, append), side by side.
#include "console/sendview.h"
#include "protocol/frames.h"
#include "protocol/hextext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Echo = std::function<void(QTextEdit *, const QByteArray &)>;

void rewriteEcho(QTextEdit *view, const QByteArray &block)
{
    const QString text = hextospacestr(block, view->toPlainText());
    view->clear();
    view->append(text);
}

QByteArray frameFor(int i)
{
    return Frames::commandFrame(quint8(i % 12), quint8(i), quint8(i >> 8));
}

// Median cost in microseconds of the sends numbered from..from+window-1
// (1-based), on a view that already holds from-1 lines.
double medianCost(const Echo &echo, QTextEdit *view, int from, int window)
{
    std::vector<double> costs;
    for (int k = 0; k < window; ++k) {
        const QByteArray block = frameFor(from + k);
        QElapsedTimer t;
        t.start();
        echo(view, block);
        costs.push_back(t.nsecsElapsed() / 1e3);
        QCoreApplication::processEvents();
    }
    std::nth_element(costs.begin(), costs.begin() + window / 2, costs.end());
    return costs[window / 2];
}

// Lines of the first n sends, as the view shows them.
QString linesUpTo(int n)
{
    QStringList lines;
    for (int i = 1; i <= n; ++i)
        lines << hextospacestr(frameFor(i), QString());
    return lines.join(QLatin1Char('\n'));
}

struct Costs
{
    double early;
    double late;
};

Costs measure(const Echo &echo, bool replaySends, int early, int late, int window)
{
    QTextEdit view;
    view.setReadOnly(true);
    view.resize(600, 300);
    view.show();
    QCoreApplication::processEvents();
    for (int i = 1; i < early; ++i)
        echo(&view, frameFor(i));
    const double first = medianCost(echo, &view, early, window);
    if (replaySends) {
        for (int i = early + window; i < late; ++i)
            echo(&view, frameFor(i));
    } else {
        // The rewrite costs O(lines) per send; replaying 10,000 of them would
        // take minutes, so its view is filled with the same lines directly.
        view.setPlainText(linesUpTo(late - 1));
    }
    const double last = medianCost(echo, &view, late, window);
    if (view.document()->blockCount() != late + window - 1)
        std::fprintf(stderr, "unexpected line count %d\n", view.document()->blockCount());
    return {first, last};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int early = 10;
    const int late = 10000;
    const int window = 21;

    const Costs ours = measure(echoSentBlock, true, early, late, window);
    const Costs rewrite = measure(rewriteEcho, false, early, late, window);

    std::printf("send-and-echo cost, median of %d sends (microseconds)\n", window);
    std::printf("  %-28s %10s %10s %8s\n", "", "send #10", "send #10000", "ratio");
    std::printf("  %-28s %10.1f %10.1f %8.2f\n", "echoSentBlock", ours.early, ours.late, ours.late / ours.early);
    std::printf("  %-28s %10.1f %10.1f %8.2f\n", "reference: clear and append", rewrite.early, rewrite.late,
                rewrite.late / rewrite.early);
    std::printf("  at send #10000 the reference takes %.0fx the time of echoSentBlock\n", rewrite.late / ours.late);
    return 0;
}

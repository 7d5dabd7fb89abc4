#include "testrun.h"

#include "cliexit.h"
#include "clioutput.h"
#include "portwait.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QXmlStreamWriter>

#include <unistd.h>

namespace {

QString valueText(const Measurement &m)
{
    return m.value ? QString::number(*m.value, 'g', 12) : QStringLiteral("none");
}

QJsonObject measurementJson(const Measurement &m)
{
    return { { QStringLiteral("name"), m.expectation.name() },
             { QStringLiteral("value"), m.value ? QJsonValue(*m.value) : QJsonValue() },
             { QStringLiteral("limit"), m.expectation.limit.text() },
             { QStringLiteral("passed"), m.passed } };
}

} // namespace

TestRun::TestRun(const CliRequest &request, CliOutput &output, QObject *parent)
    : QObject(parent), req(request), out(output), runner(session, request.plan),
      stepMs(request.plan.steps.size(), 0)
{
    runner.setAnswerTimeoutMs(req.timeoutMs);
    session.setWaitsForReturn(false);
    record.follow(&runner);
    connect(&session, &ModuleSession::opened, this, &TestRun::opened);
    PortWait::nameSharers(session, out);
    connect(&session, &ModuleSession::openFailed, this, [this](const QString &reason) {
        record.end(PlanRunner::Outcome::Error, reason);
        finish(CliExit::PortNotOpened, reason);
    });
    connect(&runner, &PlanRunner::frameSent, this, [this](const QByteArray &frame, const QString &meaning) {
        const QString bytes = CliOutput::hex(frame);
        out.line(QStringLiteral("sent"), QStringLiteral("sent %1 (%2)").arg(bytes, meaning),
                 QJsonObject { { QStringLiteral("bytes"), bytes }, { QStringLiteral("meaning"), meaning } });
    });
    connect(&runner, &PlanRunner::promptShown, this, &TestRun::prompt);
    connect(&runner, &PlanRunner::stepStarted, this, &TestRun::stepStarted);
    connect(&runner, &PlanRunner::stepEnded, this, &TestRun::stepEnded);
    connect(&runner, &PlanRunner::finished, this, &TestRun::runEnded);
}

bool TestRun::inputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

void TestRun::start()
{
    if (req.plan.hasPrompts() && !req.confirmPrompts && !inputIsTerminal()) {
        finish(CliExit::Usage, QStringLiteral("the plan has prompts and standard input is no terminal: "
                                              "give --yes to confirm them; nothing was sent"));
        return;
    }
    if (!record.begin(req.plan, req.recordsFolder, req.serial, req.commandLine)) {
        finish(CliExit::RecordFailed, record.errorText() + QStringLiteral("; nothing was sent"));
        return;
    }
    out.line(QStringLiteral("record"), QStringLiteral("record %1").arg(record.path()),
             QJsonObject { { QStringLiteral("path"), record.path() } });
    session.open(req.portName, req.baudRate);
}

void TestRun::opened()
{
    runner.start();
}

void TestRun::prompt(int index, const QString &text)
{
    const QString step = req.plan.steps.at(index).name;
    QJsonObject object { { QStringLiteral("step"), step }, { QStringLiteral("text"), text },
                         { QStringLiteral("confirmed"), req.confirmPrompts } };
    if (req.confirmPrompts) {
        out.line(QStringLiteral("prompt"), QStringLiteral("prompt (%1): %2 [confirmed by --yes]").arg(step, text), object);
        runner.confirm();
        return;
    }
    out.line(QStringLiteral("prompt"), QStringLiteral("prompt (%1): %2 [press Enter]").arg(step, text), object);
    if (!enter) {
        enter = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(enter, &QSocketNotifier::activated, this, &TestRun::readEnter);
    }
    enter->setEnabled(true);
}

void TestRun::readEnter()
{
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        enter->setEnabled(false);
        runner.abort(QStringLiteral("standard input closed at a prompt"));
        return;
    }
    if (QByteArray(buffer, int(n)).contains('\n')) {
        enter->setEnabled(false);
        runner.confirm();
    }
}

void TestRun::stepStarted(int index)
{
    Q_UNUSED(index);
    stepClock.start();
}

void TestRun::stepEnded(int index, const PlanRunner::StepResult &result)
{
    stepMs[index] = result.outcome == PlanRunner::Outcome::Skipped ? 0 : stepClock.elapsed();
    const QString name = req.plan.steps.at(index).name;
    const QString outcome = PlanRunner::outcomeName(result.outcome);
    QJsonArray measured;
    QStringList values;
    for (const Measurement &m : result.measurements) {
        measured.append(measurementJson(m));
        values << QStringLiteral("%1 %2").arg(m.expectation.name(), valueText(m));
    }
    QString words = QStringLiteral("step %1 '%2': %3").arg(index + 1).arg(name, outcome);
    if (!result.reason.isEmpty())
        words += QStringLiteral(": ") + result.reason;
    else if (!values.isEmpty())
        words += QStringLiteral(" (") + values.join(QStringLiteral(", ")) + QLatin1Char(')');
    out.line(QStringLiteral("step"), words,
             QJsonObject { { QStringLiteral("step"), name }, { QStringLiteral("outcome"), outcome },
                           { QStringLiteral("reason"), result.reason }, { QStringLiteral("measurements"), measured } });
}

int TestRun::exitCodeFor(PlanRunner::Outcome verdict) const
{
    if (verdict == PlanRunner::Outcome::Pass)
        return CliExit::Success;
    if (verdict == PlanRunner::Outcome::Fail)
        return CliExit::TestFailed;
    switch (runner.firstProblem()) {
    case PlanRunner::Problem::BadAnswer:
    case PlanRunner::Problem::Damaged:
        return CliExit::BadAnswer;
    case PlanRunner::Problem::PortLost:
        return CliExit::PortLost;
    case PlanRunner::Problem::Aborted:
        return CliExit::OperatorCancelled;
    case PlanRunner::Problem::NoAnswer:
    case PlanRunner::Problem::None:
        break;
    }
    return CliExit::NoAnswer;
}

void TestRun::runEnded(PlanRunner::Outcome verdict)
{
    const bool mayBeActive = session.moduleMayBeActive();
    session.close();
    if (runner.wasAborted()) {
        record.leaveUnfinished();
        finish(CliExit::OperatorCancelled, QStringLiteral("cancelled: the record %1 ends without the run's end")
                                               .arg(record.path()));
        return;
    }
    int exit = exitCodeFor(verdict);
    QString message;
    if (exit == CliExit::PortLost && mayBeActive)
        // The step's reason said why; this names the command.
        message = QStringLiteral("to stop the module once the port is back: corvane-cli --port %1 stop")
                          .arg(req.portName);
    if (!record.end(verdict)) {
        verdict = PlanRunner::Outcome::Error;
        exit = CliExit::RecordFailed;
        message = record.errorText();
    }
    QString why;
    if (!req.junitPath.isEmpty() && !writeJunit(&why) && message.isEmpty()) {
        message = why;
        if (verdict == PlanRunner::Outcome::Pass) {
            verdict = PlanRunner::Outcome::Error;
            exit = CliExit::RecordFailed;
        }
    }
    const QString name = PlanRunner::outcomeName(verdict);
    out.line(QStringLiteral("verdict"), QStringLiteral("verdict %1 (record %2)").arg(name, record.path()),
             QJsonObject { { QStringLiteral("verdict"), name }, { QStringLiteral("record"), record.path() },
                           { QStringLiteral("exit"), exit } });
    finish(exit, message);
}

bool TestRun::writeJunit(QString *why) const
{
    QSaveFile file(req.junitPath);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = QStringLiteral("the JUnit report %1 cannot be written: %2").arg(req.junitPath, file.errorString());
        return false;
    }
    int failures = 0, errors = 0, skipped = 0;
    qint64 totalMs = 0;
    for (int i = 0; i < runner.results().size(); ++i) {
        const PlanRunner::Outcome o = runner.results().at(i).outcome;
        failures += o == PlanRunner::Outcome::Fail;
        errors += o == PlanRunner::Outcome::Error;
        skipped += o == PlanRunner::Outcome::Skipped;
        totalMs += stepMs.at(i);
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), req.plan.name);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(runner.results().size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), QString::number(totalMs / 1000.0, 'f', 3));
    xml.writeStartElement(QStringLiteral("properties"));
    xml.writeStartElement(QStringLiteral("property"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("serial"));
    xml.writeAttribute(QStringLiteral("value"), req.serial);
    xml.writeEndElement();
    xml.writeEndElement();
    for (int i = 0; i < runner.results().size(); ++i) {
        const PlanRunner::StepResult &result = runner.results().at(i);
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("classname"), req.plan.name);
        xml.writeAttribute(QStringLiteral("name"), req.plan.steps.at(i).name);
        xml.writeAttribute(QStringLiteral("time"), QString::number(stepMs.at(i) / 1000.0, 'f', 3));
        if (result.outcome == PlanRunner::Outcome::Fail || result.outcome == PlanRunner::Outcome::Error) {
            xml.writeStartElement(result.outcome == PlanRunner::Outcome::Fail ? QStringLiteral("failure")
                                                                              : QStringLiteral("error"));
            xml.writeAttribute(QStringLiteral("message"), result.reason);
            xml.writeEndElement();
        } else if (result.outcome == PlanRunner::Outcome::Skipped) {
            xml.writeEmptyElement(QStringLiteral("skipped"));
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError() || !file.commit()) {
        *why = QStringLiteral("the JUnit report %1 cannot be written: %2").arg(req.junitPath, file.errorString());
        return false;
    }
    return true;
}

void TestRun::interrupt()
{
    if (done)
        return;
    if (runner.isRunning()) {
        runner.abort(QStringLiteral("cancelled by the operator"));
        return;
    }
    // Still opening: nothing was sent.
    session.close();
    record.leaveUnfinished();
    finish(CliExit::OperatorCancelled, QStringLiteral("cancelled by the operator"));
}

void TestRun::finish(int exitCode, const QString &message)
{
    if (done)
        return;
    done = true;
    code = exitCode;
    if (enter)
        enter->setEnabled(false);
    if (!message.isEmpty())
        out.error(message);
    emit finished(code);
}

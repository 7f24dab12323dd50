// vantelo-fakegateway: the test gateway as a standalone program, serving the replies of a scenario
// file so that the whole application can be pointed at it by hand.
//
// Scenario file: a JSON object from method path (the part after /rest/) to a reply, or to an array
// of replies used one after the other (the last one then stays):
//
//   {
//     "tinkoff.public.invest.api.contract.v1.UsersService/GetAccounts":
//         {"status": 200, "body": {"accounts": []}},
//     "tinkoff.public.invest.api.contract.v1.OperationsService/GetPortfolio":
//         [{"drop": true}, {"delayMs": 1500, "body": "{\"positions\":[]}"}]
//   }
//
// A reply has "status" (default 200), "body" (a JSON value sent as compact JSON, or a string sent
// as it is), "delayMs" (default 0), "drop" (close the connection without answering) and "headers"
// (an object of more header lines, e.g. {"x-ratelimit-reset": "5"}). A reply in an array with
// "accountId" answers only the requests for that account (whose body's "accountId" is it), and one
// with "instrumentId" only the requests for that instrument (whose body's "instrumentId" is it:
// GetDividends, say), every time, whatever order they come in; the other replies of the array are
// used in turn, for the requests no such reply answers:
//
//   "tinkoff.public.invest.api.contract.v1.InstrumentsService/GetDividends": [
//     {"instrumentId": "e6123145-9665-43e0-8413-cd61b8aa9b13", "body": {"dividends": [...]}},
//     {"instrumentId": "02cfdf61-6298-4c0f-a9ca-9cabc82afaf3", "status": 429,
//      "headers": {"x-ratelimit-reset": "5"}, "body": {"code": 8, "message": "limit"}},
//     {"body": {"dividends": []}}
//   ]
//
// tests/support/scenario-example.json has the dividend calendar of its shares this way.
//
// Connections are kept alive between requests; --delay MS adds a fixed delay to every answer, as a
// network's round trip would.
//
// Finam: a scenario whose keys are a method and a path ("GET /v1/accounts/A1"), with an optional
// "session" member, is served as Finam's Trade API (FinamGateway.h describes the file): the
// program then reaches it through the preference finamBaseURL, set to the base URL printed.

#include "FakeGateway.h"
#include "FinamGateway.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

using namespace Qt::StringLiterals;


int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"vantelo-fakegateway"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Serves broker gateway replies from a scenario file over HTTPS on 127.0.0.1."_s);
    parser.addHelpOption();
    const QCommandLineOption scenarioOption(u"scenario"_s, u"The scenario file (JSON)."_s, u"file"_s);
    const QCommandLineOption portOption(u"port"_s, u"The port to listen on (default: any free port)."_s, u"N"_s, u"0"_s);
    const QCommandLineOption certOption(u"certificate"_s,
                                        u"The server certificate: valid, expired, wrong-host or other-root."_s,
                                        u"kind"_s, u"valid"_s);
    const QCommandLineOption delayOption(u"delay"_s, u"Milliseconds added to every answer (default 0)."_s,
                                         u"ms"_s, u"0"_s);
    parser.addOptions({scenarioOption, portOption, certOption, delayOption});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!parser.isSet(scenarioOption)) {
        err << "vantelo-fakegateway: --scenario file.json is required\n";
        return 2;
    }
    QFile file(parser.value(scenarioOption));
    if (!file.open(QIODevice::ReadOnly)) {
        err << "vantelo-fakegateway: cannot read " << file.fileName() << '\n';
        return 2;
    }
    QJsonParseError parseError;
    const QJsonDocument scenario = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !scenario.isObject()) {
        err << "vantelo-fakegateway: the scenario is not a JSON object: " << parseError.errorString() << '\n';
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "vantelo-fakegateway: bad port " << parser.value(portOption) << '\n';
        return 2;
    }
    const QString certName = parser.value(certOption);
    FakeGateway::Certificate certificate = FakeGateway::Certificate::Valid;
    QString trustFile = FakeGateway::testRootDerPath();
    if (certName == "expired"_L1) {
        certificate = FakeGateway::Certificate::Expired;
    } else if (certName == "wrong-host"_L1) {
        certificate = FakeGateway::Certificate::WrongHost;
    } else if (certName == "other-root"_L1) {
        certificate = FakeGateway::Certificate::OtherRoot;
        trustFile = FakeGateway::otherRootPemPath();
    } else if (certName != "valid"_L1) {
        err << "vantelo-fakegateway: unknown certificate kind " << certName << '\n';
        return 2;
    }

    bool delayOk = false;
    const int delay = parser.value(delayOption).toInt(&delayOk);
    if (!delayOk || delay < 0) {
        err << "vantelo-fakegateway: bad delay " << parser.value(delayOption) << '\n';
        return 2;
    }

    // Finam's Trade API: its scenario is keyed by method and path.
    const QJsonObject paths = scenario.object();
    bool finam = paths.contains("session"_L1);
    for (auto it = paths.begin(); it != paths.end() && !finam; ++it)
        finam = it.key().startsWith("GET /"_L1) || it.key().startsWith("POST /"_L1);
    if (finam) {
        FinamGateway finamGateway(certificate, quint16(port));
        if (!finamGateway.isListening())
            return 1;
        QString problem;
        if (!finamGateway.load(paths, &problem)) {
            err << "vantelo-fakegateway: " << problem << '\n';
            return 2;
        }
        finamGateway.server().setKeepAlive(true);
        finamGateway.server().setLatency(delay);
        // Requests are listed by method and path only; their headers carry the session's key.
        QObject::connect(&finamGateway.server(), &FakeGateway::requestReceived, &app,
                         [&out](const FakeGateway::Request &request) {
                             out << request.verb << ' ' << request.path << '\n';
                             out.flush();
                         });
        out << "Base URL: " << finamGateway.baseUrl().toString() << "  (Finam: set it as finamBaseURL)\n"
            << "Trust:    " << trustFile << '\n'
            << "          (give this root to the program as its extra root certificate only;"
               " do not add it to the system's trust store)\n";
        out.flush();
        return app.exec();
    }

    FakeGateway gateway(certificate, quint16(port));
    if (!gateway.isListening())
        return 1;
    gateway.setKeepAlive(true);
    gateway.setLatency(delay);

    // Replies for one account or one instrument, by method path and the request body's member
    // ("accountId" or "instrumentId") and its value.
    QHash<QString, QHash<QString, FakeGateway::Reply>> perAccount;
    QHash<QString, QHash<QString, FakeGateway::Reply>> perInstrument;
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        if (it.value().isArray()) {
            QList<FakeGateway::Reply> inTurn;
            for (const QJsonValue &value : it.value().toArray()) {
                const QJsonObject object = value.toObject();
                if (object.contains("accountId"_L1))
                    perAccount[it.key()].insert(object.value("accountId"_L1).toString(), FakeGateway::Reply::fromScenario(object));
                else if (object.contains("instrumentId"_L1))
                    perInstrument[it.key()].insert(object.value("instrumentId"_L1).toString(), FakeGateway::Reply::fromScenario(object));
                else
                    inTurn.append(FakeGateway::Reply::fromScenario(object));
            }
            for (qsizetype i = 0; i < inTurn.size(); ++i) {
                if (i + 1 < inTurn.size())
                    gateway.enqueueReply(it.key(), inTurn.at(i));
                else
                    gateway.setReply(it.key(), inTurn.at(i));
            }
        } else {
            gateway.setReply(it.key(), FakeGateway::Reply::fromScenario(it.value().toObject()));
        }
    }
    if (!perAccount.isEmpty() || !perInstrument.isEmpty()) {
        gateway.setResponder([perAccount, perInstrument](const FakeGateway::Request &request)
                                 -> std::optional<FakeGateway::Reply> {
            for (const auto &[table, member] : {std::pair{&perAccount, "accountId"_L1},
                                                std::pair{&perInstrument, "instrumentId"_L1}}) {
                const auto replies = table->constFind(request.methodPath);
                if (replies == table->cend())
                    continue;
                const auto reply = replies->constFind(request.json().value(member).toString());
                if (reply != replies->cend())
                    return *reply;
            }
            return std::nullopt;
        });
    }

    // Requests are listed by path and size only; their headers carry the caller's token.
    QObject::connect(&gateway, &FakeGateway::requestReceived, &app, [&out](const FakeGateway::Request &request) {
        out << request.verb << ' ' << request.path << " (" << request.body.size() << " bytes)\n";
        out.flush();
    });

    out << "Base URL: " << gateway.baseUrl().toString() << '\n'
        << "Trust:    " << trustFile << '\n'
        << "          (give this root to the program as its extra root certificate only;"
           " do not add it to the system's trust store)\n";
    out.flush();
    return app.exec();
}

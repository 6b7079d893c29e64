#include "app/CommandLine.h"

#include "remote/ServerSettings.h"

#include <QCommandLineParser>

namespace siderama {

namespace {

CommandLine failure(const QString& error) {
    CommandLine line;
    line.action = CommandLine::Action::error;
    line.error = error;
    return line;
}

QString dashed(const QString& name) { return (name.size() == 1 ? "-" : "--") + name; }

// The port number of `option` into `port` when it was given; false when its
// value is no port number.
bool readPort(const QCommandLineParser& parser, const QCommandLineOption& option, std::optional<std::uint16_t>& port) {
    if (!parser.isSet(option)) return true;
    port = ServerSettings::parsePort(parser.value(option));
    return port.has_value();
}

}  // namespace

// Every option but --for-field and the ports is a flag; the image and the
// index keys are the positional arguments. One action at a time.
CommandLine CommandLine::parse(const QStringList& arguments) {
    const QCommandLineOption help(QStringList{"h", "help"}), version(QStringList{"v", "version"});
    const QCommandLineOption headless("headless"), solve("solve"), json("json"), forField("for-field", {}, "WIDTH");
    const QCommandLineOption watch("watch"), recursive("recursive"), writeWcs("write-wcs");
    const QCommandLineOption port("port", {}, "N"), tlsPort("tls-port", {}, "N");
    const QCommandLineOption database("database", {}, "URL"), solves("solves", {}, "N"), noListen("no-listen");
    const QList<QCommandLineOption> indexOptions{QCommandLineOption("indexes"), QCommandLineOption("fetch-index"),
                                                 QCommandLineOption("remove-index")};
    const QCommandLineOption addKey("add-key", {}, "NAME"), listKeys("list-keys"), removeKey("remove-key", {}, "NAME");
    QCommandLineParser parser;
    parser.addOptions({help, version, headless, solve, json, forField, port, tlsPort, watch, recursive, writeWcs, addKey,
                       listKeys, removeKey, database, solves, noListen});
    parser.addOptions(indexOptions);
    for (const QString& name : SolveOptions::names) parser.addOption(QCommandLineOption(name, {}, "value"));
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        return failure(unknown.isEmpty() ? parser.errorText() : "unknown option " + dashed(unknown.first()));
    }
    for (const QCommandLineOption& option : {addKey, listKeys, removeKey}) {
        if (!parser.isSet(option)) continue;
        if (parser.optionNames().size() > 1 || !parser.positionalArguments().isEmpty()) return failure("too many arguments");
        CommandLine line;
        line.action = Action::keyCommand;
        line.keyOption = dashed(option.names().first());
        if (option.valueName() == "NAME") line.keyName = parser.value(option);
        return line;
    }
    QList<std::pair<QString, QString>> solveFlags;
    SolveOptions check;
    for (const QString& name : SolveOptions::names) {
        if (!parser.isSet(name)) continue;
        if (const QString problem = check.set(name, parser.value(name)); !problem.isEmpty()) return failure(problem);
        solveFlags.append({name, parser.value(name)});
    }
    const bool solving = parser.isSet(solve) || parser.isSet(watch);
    if (!solveFlags.isEmpty() && !solving) return failure("solve options go with --solve or --watch");
    if (parser.isSet(json) && !solving) return failure("--json goes with --solve or --watch");
    if (parser.isSet(writeWcs) && !solving) return failure("--write-wcs goes with --solve or --watch");
    if (parser.isSet(recursive) && !parser.isSet(watch)) return failure("--recursive goes with --watch");
    if (parser.isSet(solve) && parser.isSet(watch)) return failure("--solve and --watch are two ways to solve: choose one");
    // --for-field WIDTH goes with --fetch-index only.
    const bool fieldWithFetch = parser.isSet(forField) && parser.isSet(indexOptions[1]);
    if (parser.isSet(forField) && !fieldWithFetch) return failure("--for-field goes with --fetch-index");
    const int companions = (parser.isSet(json) ? 1 : 0) + (fieldWithFetch ? 1 : 0) + (parser.isSet(port) ? 1 : 0) +
                           (parser.isSet(tlsPort) ? 1 : 0) + int(solveFlags.size()) +
                           (parser.isSet(writeWcs) ? 1 : 0) + (parser.isSet(recursive) ? 1 : 0);
    const int roleOptions = int(parser.isSet(database)) + int(parser.isSet(solves)) + int(parser.isSet(noListen));
    if (roleOptions > 0 && !parser.isSet(headless)) return failure("--database, --solves and --no-listen go with --headless");
    if (parser.optionNames().size() > 1 + companions + roleOptions) return failure("too many arguments");
    const QStringList words = parser.positionalArguments();
    CommandLine line;
    if (!readPort(parser, port, line.port)) return failure("--port needs a port number from 0 to 65535");
    if (!readPort(parser, tlsPort, line.tlsPort)) return failure("--tls-port needs a port number from 0 to 65535");
    if (parser.isSet(help)) line.action = Action::help;
    else if (parser.isSet(version)) line.action = Action::version;
    for (const QCommandLineOption& option : indexOptions) {
        if (!parser.isSet(option)) continue;
        line.action = Action::indexCommand;
        line.indexArguments = QStringList{dashed(option.names().first())} + words;
        if (fieldWithFetch) line.indexArguments << "--for-field" << parser.value(forField);
        return line;
    }
    if (solving) {
        if (words.isEmpty())
            return failure(parser.isSet(solve) ? "--solve needs at least one image file" : "--watch needs a folder");
        line.action = parser.isSet(solve) ? Action::solve : Action::watch;
        line.files = words;
        line.json = parser.isSet(json);
        line.writeWcs = parser.isSet(writeWcs);
        line.recursive = parser.isSet(recursive);
        line.solveFlags = solveFlags;
        return line;
    }
    if (parser.isSet(headless)) line.action = Action::headless;
    if (parser.isSet(database)) line.roles.database = parser.value(database);
    if (parser.isSet(solves)) {
        bool counted = false;
        line.roles.solves = parser.value(solves).toInt(&counted);
        if (!counted || *line.roles.solves < 0 || *line.roles.solves > 64) return failure("--solves needs a number from 0 to 64");
    }
    line.roles.listen = !parser.isSet(noListen);
    if (words.size() > (line.action == Action::window ? 1 : 0)) return failure("too many arguments");
    line.file = words.value(0);
    return line;
}

SolveOptions CommandLine::solveOptions() const {
    SolveOptions options = SolveOptions::load();
    for (const auto& [name, value] : solveFlags) options.set(name, value);
    options.writeWcsHeaders = writeWcs;
    return options;
}

QString CommandLine::usage() {
    return "Usage: siderama [--port N] [--tls-port N] [IMAGE]\n"
           "       siderama --headless [--port N] [--tls-port N] [--database URL] [--solves N]\n"
           "                [--no-listen]\n"
           "       siderama --solve [--json] [--write-wcs] [SOLVE OPTIONS] IMAGE|FOLDER...\n"
           "       siderama --watch [--recursive] [--json] [--write-wcs] [SOLVE OPTIONS] FOLDER...\n"
           "       siderama --indexes | --fetch-index KEY... | --remove-index KEY...\n"
           "       siderama --fetch-index --for-field WIDTH\n"
           "       siderama --add-key NAME | --list-keys | --remove-key NAME\n"
           "\n"
           "Plate-solves astronomical images (FITS, JPEG, PNG, TIFF, raw frames).\n"
           "\n"
           "  IMAGE                 open the solver window and solve IMAGE\n"
           "  --headless            no window: log to standard output, serve the\n"
           "                        remote solving API until interrupted\n"
           "  --port N              serve HTTP on port N (0: any free port; default:\n"
           "                        the user default http-port, else any)\n"
           "  --tls-port N          serve HTTPS on port N as well (0: any free port;\n"
           "                        default: the user default https-port, else none)\n"
           "  --database URL        (with --headless) keep the API's jobs in PostgreSQL,\n"
           "                        postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE,\n"
           "                        shared by every member of the service (default: the\n"
           "                        user default job-database, else SQLite in the folder)\n"
           "  --solves N            (with --headless) solve up to N API jobs at a time\n"
           "                        (0: serve only; default: api-concurrent-solves, else 1)\n"
           "  --no-listen           (with --headless) serve nothing: a worker that solves\n"
           "                        the shared database's jobs\n"
           "  --solve IMAGE...      solve the images (and those in folders) in turn in the\n"
           "                        terminal, one summary line per file; exit status 0\n"
           "                        when every file was solved\n"
           "  --json                with --solve: the log on standard error, one JSON\n"
           "                        object per file on standard output\n"
           "  --write-wcs           write the solution into each FITS image's own header\n"
           "                        (other formats get NAME_wcs.fits)\n"
           "  --watch FOLDER...     solve every frame that arrives in the folders, once\n"
           "                        completely written, until interrupted; results in\n"
           "                        siderama-results.csv and .jsonl in each folder\n"
           "  --recursive           with --watch: sub-folders too\n"
           "  --indexes             list the index files and whether they are installed\n"
           "  --fetch-index KEY...  install the index files of the given keys\n"
           "  --for-field WIDTH     (with --fetch-index) and those for a field WIDTH wide:\n"
           "                        degrees (2.5), arcminutes (40') or \"last\" solved\n"
           "  --remove-index KEY... move the index files of the given keys to the Trash\n"
           "  --add-key NAME        print a new API key for NAME (the last line is the\n"
           "                        key); with a key, the server asks every client for\n"
           "                        one; the first key is the operator's\n"
           "  --list-keys           list the names of the API keys\n"
           "  --remove-key NAME     stop accepting NAME's key\n"
           "  -h, --help            show this help\n"
           "  -v, --version         show the version\n"
           "\n"
           "Solve options (over the ones stored in the window's options panel):\n"
           "  --scale-units U       arcsecperpix, arcminwidth or degwidth\n"
           "  --scale-low N, --scale-high N\n"
           "                        the scale range, tried first\n"
           "  --ra DEG --dec DEG [--radius DEG]\n"
           "                        where the field points, tried with the scale\n"
           "  --downsample N        downsampling for solve-field's own extraction (0: auto)\n"
           "  --time-limit S        give up after S seconds (default 300)\n"
           "  --racing on|off       race two strategies on two cores (default on)\n";
}

}  // namespace siderama

// Every text portscout writes: report lines, error lines, diagnostics and the help text.
// Kept as literals in one place so they can be compared line by line with what is expected.
#ifndef PORTSCOUT_TEXTS_H
#define PORTSCOUT_TEXTS_H

// Report lines of a successful probe: device name, mat type name, speed name.
#define TXT_PLUS_BIN "+ %s %s %s B\n"
#define TXT_PLUS_ASCII "+ %s %s %s A\n"

// Probe error lines.
#define TXT_E_OPEN "E: open(%s): errno=%d (%s)\n"
// The same line for a name too long for any path buffer: the path is written in two parts.
#define TXT_E_OPEN_DEV "E: open(/dev/%s): errno=%d (%s)\n"
#define TXT_E_TCGETATTR "E: tcgetattr(%s): errno=%d (%s)\n"
#define TXT_E_TCSETATTR "E: tcsetattr(%s): errno=%d (%s)\n"
#define TXT_E_READ_RECOGNISER "E: read (%s) errno=%d (%s)\n"
#define TXT_E_NO_SPEED "E: %s: Keine passende Geschwindigkeit gefunden.\n"
#define TXT_E_GETFL "E: fcntl(F_GETFL) errno=%d (%s)\n"
#define TXT_E_SETFL "E: fcntl(F_SETFL) errno=%d (%s)\n"
#define TXT_E_READ_TYPE "E: read(%s): errno=%d (%s)\n"
#define TXT_E_UNKNOWN_TYPE "E: %s Mattentyp kann nicht bestimmt werden (%s).\n"
// The mat-type step found no identification within its time and read limit.
#define TXT_E_NO_IDENT "E: %s Keine Kennung innerhalb von %d s / %d Zeichen.\n"
// Another program holds the line's lock (a reader such as padstream); the line is left
// as it is.
#define TXT_E_IN_USE "E: %s: Leitung wird bereits von einem anderen Programm benutzt.\n"
// The line's lock could not be asked for.
#define TXT_E_FLOCK "E: flock(%s): errno=%d (%s)\n"
// Waiting for input before a blocking read of the mat-type step failed.
#define TXT_E_POLL "E: poll(%s): errno=%d (%s)\n"

// Probe diagnostics (standard error, debug level only).
#define DBG_CHECK "Pruefe %s\n"
#define DBG_BUSY_OPEN "Open %s, bei Wiederholung %d wegen \"Device busy\" erfolgreich\n"
#define DBG_FINDING_SPEED "Geschwindigkeit wird ermittelt.\n"
#define DBG_SPEED_WAS "Eingestellte Geschwindigkeit war %s.\n"
// The input could not be discarded before a candidate speed.
#define DBG_TCFLUSH "tcflush(%s): errno=%d (%s)\n"
#define DBG_TRY_SPEED "Probiere %s Baud ...\n"
#define DBG_TRY_BINARY "Probiere binaeres Protokoll (%d Zeichen) ...\n"
#define DBG_EAGAIN "read (%s): %s -> sleep(1)\n"
#define DBG_BIN_FOUND "Binaeres Muster erkannt\n"
#define DBG_TRY_ASCII "Probiere ASCII Protokoll ...\n"
#define DBG_RUN "Letzte %d Zeichen waren sinnvoll.\n"
#define DBG_SPEED_IS "Geschwindigkeit = %s Baud.\n"
#define DBG_FINDING_TYPE "Mattentyp wird ermittelt.\n"
#define DBG_TYPE_IS "Mattentyp = %s (Kennung '%s').\n"

// Watcher lines. The ones written as a line get their newline from puts().
#define TXT_I_SCAN "I: Pruefe bereits geladene Treiber."
#define TXT_I_SCANNED "I: %d Treiber bereits geladen und geprueft.\n"
#define TXT_I_NO_WATCH "I: Keine Ueberwachung wegen Option -l."
#define TXT_E_ECHO "E: Echo fuer stdin kann nicht ausgeschaltet werden: errno=%d (%s)\n"
#define TXT_E_OPENDIR "E: Kann Verzeichnis \"/dev\" nicht oeffnen."
#define TXT_E_INOTIFY_INIT "E: inotify_init() ist gescheitert."
#define TXT_E_ADD_WATCH "E: inotify_add_watch() gescheitert."
#define TXT_E_READ_ZERO "E: read() von inotify fd lieferte 0."
#define TXT_E_READ_INOTIFY "E: Bei read() von inotify fd errno=%d (%s)\n"
#define TXT_REMOVED "- %s\n"
// -p: a name given that is no ttyACM name, or holds a control character or a blank (escaped as
// \xNN); it is not probed.
#define TXT_E_NOT_ACM "E: %s: kein Name eines ttyACM-Treibers.\n"
#define DBG_IN_CREATE "IN_CREATE %s\n"
#define DBG_IN_DELETE "IN_DELETE %s\n"
// An event that the first scan's probe of the same entry already covered.
#define DBG_COVERED "%s: schon bei der ersten Durchsicht geprueft.\n"
// A ttyACM entry whose name holds a control character or a blank (escaped as \xNN) is
// neither probed nor reported.
#define DBG_REFUSED "Eintrag \"%s\" uebergangen: Name mit Steuer- oder Leerzeichen.\n"

// Help text, in its pieces.
#define HELP_1 "\nportscout [Optionen]\n\n"
#define HELP_2 \
    "Verzeichnis /dev/ auf (neu) geladenen Treiber ttyACM<n> untersuchen und ueberwachen.\n"
#define HELP_3 \
    "Bestimmt zusaetzlich die Uebertragungsgeschwindigkeit und gibt das Ergebnis an stdout,\n"
#define HELP_4 "\n"
#define HELP_5 "Optionen:\n"
#define HELP_6 "\t-l Nur bereits geladene Treiber pruefen und dann beenden.\n"
#define HELP_7 "\t-v Zusaetzliche (Debug)meldungen an stderr ausgeben.\n"
#define HELP_8 "\t-? Hilfe ausgeben und beenden\n"
#define HELP_9 "\n"
#define HELP_10 "Version: 2.0.0 P1\n"

#endif

// Every text padstream writes, in one place, exactly as the program must write it.
#ifndef PADSTREAM_TEXTS_H
#define PADSTREAM_TEXTS_H

#include <cinttypes>

#define PADSTREAM_VERSION "1.0.0"

// Help text, in the order written.
#define TXT_HELP_USAGE "\npadstream [Optionen] <treiber in /dev/>\n\n"
#define TXT_HELP_PURPOSE "Binären Datenstrom einer Satteldruckmatte vom tty-Treiber lesen.\n"
#define TXT_HELP_VERSION "Version %s\n"
#define TXT_HELP_OPTIONS "Optionen:\n"
#define TXT_HELP_BAUD "\t-B <baudrate>\tVorgegebene Baudrate statt 230400\n\t\t\t("
#define TXT_HELP_SPEED "%s%s"
#define TXT_HELP_SPEED_SEP ", "
#define TXT_HELP_BAUD_END ")\n"
#define TXT_HELP_N "\t-n Null-Druckbilder unterdruecken.\n"
#define TXT_HELP_L "\t-l Logfile anlegen.\n"
#define TXT_HELP_B "\t-b Datenstrom als lesbare Hexwerte ausgeben.\n"
#define TXT_HELP_D "\t-d Zusaetzliche (Debug)meldungen im Logfile ausgeben.\n"
#define TXT_HELP_Q "\t-? Hilfe ausgeben und beenden\n"

// Start-up messages.
#define TXT_UNKNOWN_BAUD "Unbekannte Baudrate: %s\n"
#define TXT_BAUD_HINT "Option -? zum Anzeigen der erlaubten Werte benutzen\n"
#define TXT_NO_DRIVER "Der Treiber muss angegeben werden. (-? fuer Hilfe)\n"
#define TXT_TOO_MANY_DRIVERS "Mehr als ein Treiber kann nicht beruecksichtigt werden werden.\n"
// "Kann %s nicht öffnen.\n", also in pieces for a path too long for the path buffer.
#define TXT_CANT_OPEN_HEAD "Kann "
#define TXT_CANT_OPEN_TAIL " nicht öffnen.\n"
#define TXT_CANT_OPEN TXT_CANT_OPEN_HEAD "%s" TXT_CANT_OPEN_TAIL
#define TXT_ERRNO "errno=%d (%s)\n"
#define TXT_LOGFILE_NAME "padstream.log"
#define TXT_SIGACTION_ERROR "[ERROR]: sigaction error\n"
#define TXT_SETOWN_ERROR "[ERROR]: fcntl F_SETOWN error\n"
#define TXT_SETFL_ERROR "[ERROR]: fcntl error for O_NONBLOCK|O_ASYNC\n"
#define TXT_MAIN_END "Hauptschleife beendet.\n"
#define TXT_LOOP_END "Leseschleife beendet.\n"
// Another program holds the line (its lock, or its exclusive mode); the device's path.
#define TXT_IN_USE "%s wird schon von einem anderen Programm benutzt.\n"
// The line has hung up (the mat was unplugged); the device's path.
#define TXT_HUNG_UP "Verbindung zu %s getrennt.\n"

// Record output and log.
#define TXT_STATUS_PREFIX "# "
#define TXT_STATUS_LOG_PREFIX "-> "
// The count is unsigned 64-bit; the text is "%ld records read.\n".
#define TXT_RECORDS_READ "%" PRIu64 " records read.\n"

// Parser trace (log file, option -d).
#define TRC_START "START\n"
#define TRC_DESCRIPTION "DESCRIPTION\n"
#define TRC_BEFORE_DATA "BEFORE_DATA ("
#define TRC_BYTE " %02x"
#define TRC_BEFORE_DATA_END ")\n"
#define TRC_DATA "DATA (n=%d)\n"
#define TRC_BEFORE_CHECK "BEFORE_CHECK\n"
#define TRC_N_DATA_INIT "n_data==%d => INIT\n"
#define TRC_INIT "INIT\n"
#define TRC_CHECK "CHECK\n"
#define TRC_COMPARE "\"%*s\" == %04x ==? %04x"
#define TRC_HEUREKA " HEUREKA!\n"
#define TRC_UFF " uff!\n"
#define TRC_MIST " MIST! => INIT\n"

// Hex dump (option -b).
#define TXT_HEX_BYTE " %02x"

#endif

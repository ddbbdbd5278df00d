<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Core</name>
    <message>
        <source>Can&apos;t start the download: %1</source>
        <extracomment>%1: the system&apos;s reason.</extracomment>
        <translation>Die Übertragung lässt sich nicht starten: %1</translation>
    </message>
    <message>
        <source>Can&apos;t find device, Please connect device!</source>
        <translation>Kein Gerät gefunden. Bitte schließen Sie das Gerät an!</translation>
    </message>
    <message>
        <source>Can&apos;t verify meta data, this updater is damage!</source>
        <translation>Die Metadaten lassen sich nicht prüfen, dieser Updater ist beschädigt!</translation>
    </message>
    <message>
        <source>Can&apos;t load firmare, this updater is damage!</source>
        <translation>Die Firmware lässt sich nicht laden, dieser Updater ist beschädigt!</translation>
    </message>
    <message>
        <source>This updater holds no update: Updater.xml and Updater.bin belong in %1.</source>
        <translation>Dieser Updater enthält kein Update: Updater.xml und Updater.bin gehören nach %1.</translation>
    </message>
    <message>
        <source>Can&apos;t find device</source>
        <translation>Kein Gerät gefunden</translation>
    </message>
    <message>
        <source>Looked for USB device %1; none is attached.</source>
        <extracomment>%1: the USB ids, as lsusb shows them (1234:5678).</extracomment>
        <translation>Gesucht wurde das USB-Gerät %1; keines ist angeschlossen.</translation>
    </message>
    <message>
        <source>Looked for USB device %1; %2 attached, none could be opened.</source>
        <translation>Gesucht wurde das USB-Gerät %1; angeschlossen: %2, keines ließ sich öffnen.</translation>
    </message>
    <message>
        <source>Can&apos;t open %1: %2 (see the udev rule: updater-bundle udev-rule)</source>
        <extracomment>%1: the device&apos;s path; %2: the system&apos;s reason. updater-bundle udev-rule is a command.</extracomment>
        <translation>%1 lässt sich nicht öffnen: %2 (siehe die udev-Regel: updater-bundle udev-rule)</translation>
    </message>
    <message>
        <source>Current version : v%1</source>
        <translation>Aktuelle Version: v%1</translation>
    </message>
    <message>
        <source>This update installs v%1</source>
        <translation>Dieses Update installiert v%1</translation>
    </message>
    <message>
        <source>This update&apos;s version is unknown: its version bytes lie outside the image</source>
        <translation>Die Version dieses Updates ist unbekannt: ihre Versionsbytes liegen außerhalb des Abbilds</translation>
    </message>
    <message>
        <source>Update complete, new version is FW v%1</source>
        <translation>Update abgeschlossen, neue Version ist FW v%1</translation>
    </message>
</context>
<context>
    <name>Dialog</name>
    <message>
        <source>Updater Updater</source>
        <translation>Updater Updater</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>00:00</source>
        <translation>00:00</translation>
    </message>
</context>
<context>
    <name>StationTile</name>
    <message>
        <source>waiting for a unit</source>
        <translation>wartet auf ein Gerät</translation>
    </message>
    <message>
        <source>entering upgrade mode</source>
        <translation>wechselt in den Update-Modus</translation>
    </message>
    <message>
        <source>downloading</source>
        <translation>wird geschrieben</translation>
    </message>
    <message>
        <source>finishing</source>
        <translation>wird abgeschlossen</translation>
    </message>
    <message>
        <source>done</source>
        <translation>fertig</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>fehlgeschlagen</translation>
    </message>
    <message>
        <source>skipped</source>
        <translation>übersprungen</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>abgebrochen</translation>
    </message>
    <message>
        <source>%1 (serial %2)</source>
        <translation>%1 (Seriennummer %2)</translation>
    </message>
    <message>
        <source>already current</source>
        <translation>bereits aktuell</translation>
    </message>
    <message>
        <source>unplugged during the download: update it again</source>
        <translation>während des Schreibens abgezogen: erneut aktualisieren</translation>
    </message>
    <message>
        <source>last: %1</source>
        <translation>zuletzt: %1</translation>
    </message>
    <message>
        <source>Log of %1</source>
        <translation>Protokoll von %1</translation>
    </message>
    <message>
        <source>serial %1</source>
        <translation>Seriennummer %1</translation>
    </message>
    <message>
        <source>%1 → %2</source>
        <translation>%1 → %2</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>%1 elapsed</source>
        <translation>%1 vergangen</translation>
    </message>
</context>
<context>
    <name>StationWindow</name>
    <message>
        <source>Updater station</source>
        <translation>Updater-Station</translation>
    </message>
    <message>
        <source>Loading the update…</source>
        <translation>Update wird geladen…</translation>
    </message>
    <message>
        <source>%1: installs version %2</source>
        <translation>%1: installiert Version %2</translation>
    </message>
    <message>
        <source>Update from %1</source>
        <translation>Update aus %1</translation>
    </message>
    <message>
        <source>Node %1</source>
        <translation>Knoten %1</translation>
    </message>
    <message>
        <source>Port %1</source>
        <translation>Port %1</translation>
    </message>
    <message>
        <source>done %1 · failed %2 · skipped %3 · running %4</source>
        <translation>fertig %1 · fehlgeschlagen %2 · übersprungen %3 · laufend %4</translation>
    </message>
    <message>
        <source>Units are being written</source>
        <translation>Geräte werden beschrieben</translation>
    </message>
    <message>
        <source>Stopping now leaves these units needing a new update:
%1

Stop them and close?</source>
        <translation>Ein Abbruch jetzt lässt diese Geräte ohne gültige Firmware zurück; sie brauchen ein neues Update:
%1

Abbrechen und schließen?</translation>
    </message>
    <message>
        <source>Stopping: the running exchanges end, then the window closes</source>
        <translation>Wird beendet: die laufenden Übertragungen enden, dann schließt das Fenster</translation>
    </message>
</context>
<context>
    <name>UpdaterDlg</name>
    <message>
        <source>Save Log As</source>
        <translation>Protokoll speichern unter</translation>
    </message>
    <message>
        <source>Text files (*.txt);;All files (*)</source>
        <translation>Textdateien (*.txt);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Save Log As…</source>
        <translation>Protokoll speichern unter …</translation>
    </message>
    <message>
        <source>%1 Updater V%2</source>
        <extracomment>The device&apos;s name and the update&apos;s version: Widget Updater V1.2.</extracomment>
        <translation>%1 Updater V%2</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Can&apos;t save the log to %1: %2</source>
        <extracomment>%1: the file; %2: the system&apos;s reason.</extracomment>
        <translation>Das Protokoll lässt sich nicht in %1 speichern: %2</translation>
    </message>
    <message>
        <source>Updater</source>
        <translation>Updater</translation>
    </message>
    <message>
        <source>Can&apos;t keep the capture: %1</source>
        <extracomment>%1: the file and the system&apos;s reason.</extracomment>
        <translation>Die Aufzeichnung lässt sich nicht behalten: %1</translation>
    </message>
    <message>
        <source>Can&apos;t keep the run history in %1</source>
        <extracomment>%1: the file and what is wrong with it.</extracomment>
        <translation>Der Verlauf der Läufe lässt sich nicht führen in %1</translation>
    </message>
</context>
</TS>

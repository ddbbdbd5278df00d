<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>Core</name>
    <message>
        <source>Can&apos;t start the download: %1</source>
        <extracomment>%1: the system&apos;s reason.</extracomment>
        <translation>Impossible de démarrer le transfert : %1</translation>
    </message>
    <message>
        <source>Can&apos;t find device, Please connect device!</source>
        <translation>Appareil introuvable. Veuillez connecter l’appareil !</translation>
    </message>
    <message>
        <source>Can&apos;t verify meta data, this updater is damage!</source>
        <translation>Impossible de vérifier les métadonnées, ce programme de mise à jour est endommagé !</translation>
    </message>
    <message>
        <source>Can&apos;t load firmare, this updater is damage!</source>
        <translation>Impossible de charger le micrologiciel, ce programme de mise à jour est endommagé !</translation>
    </message>
    <message>
        <source>This updater holds no update: Updater.xml and Updater.bin belong in %1.</source>
        <translation>Ce programme ne contient aucune mise à jour : Updater.xml et Updater.bin doivent se trouver dans %1.</translation>
    </message>
    <message>
        <source>Can&apos;t find device</source>
        <translation>Appareil introuvable</translation>
    </message>
    <message>
        <source>Looked for USB device %1; none is attached.</source>
        <extracomment>%1: the USB ids, as lsusb shows them (1234:5678).</extracomment>
        <translation>Appareil USB recherché : %1 ; aucun n’est branché.</translation>
    </message>
    <message>
        <source>Looked for USB device %1; %2 attached, none could be opened.</source>
        <translation>Appareil USB recherché : %1 ; branchés : %2, aucun n’a pu être ouvert.</translation>
    </message>
    <message>
        <source>Can&apos;t open %1: %2 (see the udev rule: updater-bundle udev-rule)</source>
        <extracomment>%1: the device&apos;s path; %2: the system&apos;s reason. updater-bundle udev-rule is a command.</extracomment>
        <translation>Impossible d’ouvrir %1 : %2 (voir la règle udev : updater-bundle udev-rule)</translation>
    </message>
    <message>
        <source>Current version : v%1</source>
        <translation>Version actuelle : v%1</translation>
    </message>
    <message>
        <source>This update installs v%1</source>
        <translation>Cette mise à jour installe la v%1</translation>
    </message>
    <message>
        <source>This update&apos;s version is unknown: its version bytes lie outside the image</source>
        <translation>La version de cette mise à jour est inconnue : ses octets de version se trouvent hors de l’image</translation>
    </message>
    <message>
        <source>Update complete, new version is FW v%1</source>
        <translation>Mise à jour terminée, nouvelle version du micrologiciel : v%1</translation>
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
        <translation>Connecter</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Mettre à jour</translation>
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
        <translation>en attente d’un appareil</translation>
    </message>
    <message>
        <source>entering upgrade mode</source>
        <translation>passage en mode mise à jour</translation>
    </message>
    <message>
        <source>downloading</source>
        <translation>écriture en cours</translation>
    </message>
    <message>
        <source>finishing</source>
        <translation>finalisation</translation>
    </message>
    <message>
        <source>done</source>
        <translation>terminé</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>échec</translation>
    </message>
    <message>
        <source>skipped</source>
        <translation>ignoré</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>arrêté</translation>
    </message>
    <message>
        <source>%1 (serial %2)</source>
        <translation>%1 (n° de série %2)</translation>
    </message>
    <message>
        <source>already current</source>
        <translation>déjà à jour</translation>
    </message>
    <message>
        <source>unplugged during the download: update it again</source>
        <translation>débranché pendant l’écriture : à mettre à jour de nouveau</translation>
    </message>
    <message>
        <source>last: %1</source>
        <translation>dernier : %1</translation>
    </message>
    <message>
        <source>Log of %1</source>
        <translation>Journal de %1</translation>
    </message>
    <message>
        <source>serial %1</source>
        <translation>n° de série %1</translation>
    </message>
    <message>
        <source>%1 → %2</source>
        <translation>%1 → %2</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1 : %2</translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>%1 elapsed</source>
        <translation>%1 écoulé</translation>
    </message>
</context>
<context>
    <name>StationWindow</name>
    <message>
        <source>Updater station</source>
        <translation>Station Updater</translation>
    </message>
    <message>
        <source>Loading the update…</source>
        <translation>Chargement de la mise à jour…</translation>
    </message>
    <message>
        <source>%1: installs version %2</source>
        <translation>%1 : installe la version %2</translation>
    </message>
    <message>
        <source>Update from %1</source>
        <translation>Mise à jour depuis %1</translation>
    </message>
    <message>
        <source>Node %1</source>
        <translation>Nœud %1</translation>
    </message>
    <message>
        <source>Port %1</source>
        <translation>Port %1</translation>
    </message>
    <message>
        <source>done %1 · failed %2 · skipped %3 · running %4</source>
        <translation>terminés %1 · échecs %2 · ignorés %3 · en cours %4</translation>
    </message>
    <message>
        <source>Units are being written</source>
        <translation>Des appareils sont en cours d’écriture</translation>
    </message>
    <message>
        <source>Stopping now leaves these units needing a new update:
%1

Stop them and close?</source>
        <translation>Arrêter maintenant laisse ces appareils à mettre à jour de nouveau :
%1

Les arrêter et fermer ?</translation>
    </message>
    <message>
        <source>Stopping: the running exchanges end, then the window closes</source>
        <translation>Arrêt : les échanges en cours se terminent, puis la fenêtre se ferme</translation>
    </message>
</context>
<context>
    <name>UpdaterDlg</name>
    <message>
        <source>Save Log As</source>
        <translation>Enregistrer le journal sous</translation>
    </message>
    <message>
        <source>Text files (*.txt);;All files (*)</source>
        <translation>Fichiers texte (*.txt);;Tous les fichiers (*)</translation>
    </message>
    <message>
        <source>Save Log As…</source>
        <translation>Enregistrer le journal sous…</translation>
    </message>
    <message>
        <source>%1 Updater V%2</source>
        <extracomment>The device&apos;s name and the update&apos;s version: Widget Updater V1.2.</extracomment>
        <translation>%1 Updater V%2</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Erreur</translation>
    </message>
    <message>
        <source>Can&apos;t save the log to %1: %2</source>
        <extracomment>%1: the file; %2: the system&apos;s reason.</extracomment>
        <translation>Impossible d’enregistrer le journal dans %1 : %2</translation>
    </message>
    <message>
        <source>Updater</source>
        <translation>Updater</translation>
    </message>
    <message>
        <source>Can&apos;t keep the capture: %1</source>
        <extracomment>%1: the file and the system&apos;s reason.</extracomment>
        <translation>Impossible de conserver la capture : %1</translation>
    </message>
    <message>
        <source>Can&apos;t keep the run history in %1</source>
        <extracomment>%1: the file and what is wrong with it.</extracomment>
        <translation>Impossible de tenir l’historique des passages dans %1</translation>
    </message>
</context>
</TS>

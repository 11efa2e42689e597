<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>AboutPage</name>
    <message>
        <source>About</source>
        <translation>À propos</translation>
    </message>
</context>
<context>
    <name>CloudUnavailableBanner</name>
    <message>
        <source>Cloud unavailable. Please check your connection.</source>
        <translation>Cloud indisponible. Vérifiez votre connexion.</translation>
    </message>
</context>
<context>
    <name>DashboardPage</name>
    <message>
        <source>Dashboard</source>
        <translation>Tableau de bord</translation>
    </message>
    <message>
        <source>Dashboard shows connection status and sync summary. Ensure both database and cloud connections are active before synchronizing.</source>
        <translation>Le tableau de bord affiche l&apos;état des connexions et le résumé de synchronisation. Assurez-vous que les connexions base de données et cloud sont actives avant de synchroniser.</translation>
    </message>
    <message>
        <source>Sync completed successfully!</source>
        <translation>Synchronisation terminée avec succès !</translation>
    </message>
    <message>
        <source>Sync failed!</source>
        <translation>Échec de la synchronisation !</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Connecté</translation>
    </message>
    <message>
        <source>Not Connected</source>
        <translation>Non connecté</translation>
    </message>
    <message>
        <source>Welcome to Korvane Cloud Sync</source>
        <translation>Bienvenue dans Korvane Cloud Sync</translation>
    </message>
    <message>
        <source>Korvane Cloud Sync is an optional companion tool that works alongside your Korvane Desktop application.</source>
        <translation>Korvane Cloud Sync est un outil compagnon optionnel qui fonctionne aux côtés de votre application Korvane Desktop.</translation>
    </message>
    <message>
        <source>Ensure both database and cloud connections are active before synchronizing.</source>
        <translation>Assurez-vous que les connexions base de données et cloud sont actives avant de synchroniser.</translation>
    </message>
    <message>
        <source>Note: This tool only reads and uploads data. Your local database remains untouched.</source>
        <translation>Note : Cet outil ne fait que lire et télécharger des données. Votre base de données locale reste intacte.</translation>
    </message>
    <message>
        <source>Database Connection</source>
        <translation>Connexion base de données</translation>
    </message>
    <message>
        <source>Connect to your local Korvane database to read inventory data. Your local data is never modified.</source>
        <translation>Connectez-vous à votre base de données Korvane locale pour lire les données d&apos;inventaire. Vos données locales ne sont jamais modifiées.</translation>
    </message>
    <message>
        <source>Cloud Connection</source>
        <translation>Connexion cloud</translation>
    </message>
    <message>
        <source>Connect to cloud storage to upload selected data for remote viewing. All data is encrypted during transfer.</source>
        <translation>Connectez-vous au stockage cloud pour télécharger des données sélectionnées pour consultation à distance. Toutes les données sont chiffrées pendant le transfert.</translation>
    </message>
    <message>
        <source>Last Synchronization</source>
        <translation>Dernière synchronisation</translation>
    </message>
    <message>
        <source>No synchronization performed yet</source>
        <translation>Aucune synchronisation effectuée</translation>
    </message>
    <message>
        <source>Date &amp; Time</source>
        <translation>Date et heure</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Statut</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>Succès</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Échec</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Durée</translation>
    </message>
    <message>
        <source>Data Size</source>
        <translation>Taille des données</translation>
    </message>
    <message>
        <source>Synchronizing...</source>
        <translation>Synchronisation...</translation>
    </message>
    <message>
        <source>Synchronize Now</source>
        <translation>Synchroniser maintenant</translation>
    </message>
</context>
<context>
    <name>DesktopTheme</name>
    <message>
        <source>Unavailable</source>
        <translation>Indisponible</translation>
    </message>
</context>
<context>
    <name>LogsPage</name>
    <message>
        <source>Logs</source>
        <translation>Journaux</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Navigation</source>
        <translation>Navigation</translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation>Tableau de bord</translation>
    </message>
    <message>
        <source>Synchronization</source>
        <translation>Synchronisation</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>Logs</source>
        <translation>Journaux</translation>
    </message>
    <message>
        <source>About</source>
        <translation>À propos</translation>
    </message>
</context>
<context>
    <name>MessageBar</name>
    <message>
        <source>Dismiss</source>
        <translation>Ignorer</translation>
    </message>
</context>
<context>
    <name>PageFrame</name>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
</context>
<context>
    <name>ProgressRing</name>
    <message>
        <source>Working</source>
        <translation>En cours</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
</context>
<context>
    <name>StatusIndicators</name>
    <message>
        <source>Connected</source>
        <translation>Connecté</translation>
    </message>
    <message>
        <source>Not Connected</source>
        <translation>Non connecté</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Sombre</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Clair</translation>
    </message>
</context>
<context>
    <name>SyncPage</name>
    <message>
        <source>Synchronization</source>
        <translation>Synchronisation</translation>
    </message>
    <message>
        <source>Synchronization page allows manual sync control and shows detailed progress. Monitor data extraction and upload status here.</source>
        <translation>La page de synchronisation permet le contrôle manuel de la synchronisation et affiche la progression détaillée. Surveillez l&apos;extraction des données et l&apos;état de téléchargement ici.</translation>
    </message>
    <message>
        <source>Sync completed successfully!</source>
        <translation>Synchronisation terminée avec succès !</translation>
    </message>
    <message>
        <source>Sync failed!</source>
        <translation>Échec de la synchronisation !</translation>
    </message>
    <message>
        <source>Sync cancellation not implemented yet</source>
        <translation>L&apos;annulation de synchronisation n&apos;est pas encore implémentée</translation>
    </message>
    <message>
        <source>What is Cloud Sync?</source>
        <translation>Qu&apos;est-ce que Cloud Sync ?</translation>
    </message>
    <message>
        <source>Synchronization uploads selected data from your local Korvane database to cloud storage.</source>
        <translation>La synchronisation télécharge des données sélectionnées de votre base de données Korvane locale vers le stockage cloud.</translation>
    </message>
    <message>
        <source>What is synchronized?</source>
        <translation>Qu&apos;est-ce qui est synchronisé ?</translation>
    </message>
    <message>
        <source>• Product information and inventory levels</source>
        <translation>• Informations produits et niveaux d&apos;inventaire</translation>
    </message>
    <message>
        <source>• Sales transactions</source>
        <translation>• Transactions de vente</translation>
    </message>
    <message>
        <source>• Customer data</source>
        <translation>• Données clients</translation>
    </message>
    <message>
        <source>• Configuration settings</source>
        <translation>• Paramètres de configuration</translation>
    </message>
    <message>
        <source>What is NOT synchronized?</source>
        <translation>Qu&apos;est-ce qui n&apos;est PAS synchronisé ?</translation>
    </message>
    <message>
        <source>• No sensitive payment information</source>
        <translation>• Aucune information de paiement sensible</translation>
    </message>
    <message>
        <source>• No local file modifications</source>
        <translation>• Aucune modification de fichiers locaux</translation>
    </message>
    <message>
        <source>• Data is encrypted before upload</source>
        <translation>• Les données sont chiffrées avant téléchargement</translation>
    </message>
    <message>
        <source>Remote access via mobile app is read-only. Your team can view data but cannot make changes through the mobile app.</source>
        <translation>L&apos;accès distant via l&apos;application mobile est en lecture seule. Votre équipe peut consulter les données mais ne peut pas faire de modifications via l&apos;application mobile.</translation>
    </message>
    <message>
        <source>Synchronization is reversible. You can stop syncing at any time, and cloud data can be cleared if needed.</source>
        <translation>La synchronisation est réversible. Vous pouvez arrêter la synchronisation à tout moment, et les données cloud peuvent être effacées si nécessaire.</translation>
    </message>
    <message>
        <source>Use manual sync to control exactly when your data is uploaded. Auto-sync can be enabled in Settings.</source>
        <translation>Utilisez la synchronisation manuelle pour contrôler exactement quand vos données sont téléchargées. La synchronisation automatique peut être activée dans les Paramètres.</translation>
    </message>
    <message>
        <source>Running</source>
        <translation>En cours</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>Succès</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Échec</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Prêt</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>Activé</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Désactivé</translation>
    </message>
    <message>
        <source>Sync Status</source>
        <translation>État de synchronisation</translation>
    </message>
    <message>
        <source>Auto-sync</source>
        <translation>Synchronisation automatique</translation>
    </message>
    <message>
        <source>Encryption</source>
        <translation>Chiffrement</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Progression</translation>
    </message>
    <message>
        <source>Start Sync</source>
        <translation>Démarrer la synchronisation</translation>
    </message>
    <message>
        <source>Stop Sync</source>
        <translation>Arrêter la synchronisation</translation>
    </message>
    <message>
        <source>Data Tables</source>
        <translation>Tables de données</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Connecté</translation>
    </message>
    <message>
        <source>Not Connected</source>
        <translation>Non connecté</translation>
    </message>
</context>
</TS>

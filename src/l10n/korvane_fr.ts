<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>AboutPage</name>
    <message>
        <source>About</source>
        <translation>À propos</translation>
    </message>
    <message>
        <source>Application information, version details, and system requirements. Contact support for technical assistance.</source>
        <translation>Informations sur l&apos;application, détails de version et exigences système. Contactez le support pour une assistance technique.</translation>
    </message>
    <message>
        <source>Korvane Cloud Sync is a companion desktop application that extends your Korvane inventory management software with optional cloud capabilities.</source>
        <translation>Korvane Cloud Sync est une application de bureau compagnon qui étend votre logiciel de gestion d&apos;inventaire Korvane avec des capacités cloud optionnelles.</translation>
    </message>
    <message>
        <source>Key Principles</source>
        <translation>Principes clés</translation>
    </message>
    <message>
        <source>This tool does not replace Korvane Desktop. Your main application remains fully functional and offline.</source>
        <translation>Cet outil ne remplace pas Korvane Desktop. Votre application principale reste entièrement fonctionnelle et hors ligne.</translation>
    </message>
    <message>
        <source>Cloud Sync is completely optional. If you prefer to keep your business fully offline, simply don&apos;t use this tool.</source>
        <translation>Cloud Sync est complètement optionnel. Si vous préférez garder votre entreprise entièrement hors ligne, n&apos;utilisez simplement pas cet outil.</translation>
    </message>
    <message>
        <source>This tool never modifies your local data</source>
        <translation>Cet outil ne modifie jamais vos données locales</translation>
    </message>
    <message>
        <source>Remote access is read-only</source>
        <translation>L&apos;accès distant est en lecture seule</translation>
    </message>
    <message>
        <source>Features</source>
        <translation>Fonctionnalités</translation>
    </message>
    <message>
        <source>Enable remote viewing of your inventory through the Korvane mobile companion app. Mobile access is read-only for security.</source>
        <translation>Activez la consultation à distance de votre inventaire via l&apos;application mobile compagnon Korvane. L&apos;accès mobile est en lecture seule pour la sécurité.</translation>
    </message>
    <message>
        <source>All data is encrypted during transfer</source>
        <translation>Toutes les données sont chiffrées pendant le transfert</translation>
    </message>
    <message>
        <source>You control what and when to sync</source>
        <translation>Vous contrôlez quoi et quand synchroniser</translation>
    </message>
    <message>
        <source>Real-time sync progress tracking</source>
        <translation>Suivi de progression en temps réel</translation>
    </message>
    <message>
        <source>Security &amp; Privacy</source>
        <translation>Sécurité et confidentialité</translation>
    </message>
    <message>
        <source>No sensitive credentials stored locally</source>
        <translation>Aucun identifiant sensible stocké localement</translation>
    </message>
    <message>
        <source>Mobile access is read-only</source>
        <translation>L&apos;accès mobile est en lecture seule</translation>
    </message>
    <message>
        <source>Stop synchronization anytime</source>
        <translation>Arrêtez la synchronisation à tout moment</translation>
    </message>
    <message>
        <source>Your data privacy is our priority. All data is encrypted, and you control what gets synchronized and when.</source>
        <translation>La confidentialité de vos données est notre priorité. Toutes les données sont chiffrées, et vous contrôlez ce qui est synchronisé et quand.</translation>
    </message>
    <message>
        <source>© 2026 Korvane. All rights reserved.</source>
        <translation>© 2026 Korvane. Tous droits réservés.</translation>
    </message>
    <message>
        <source>Support: support@korvane.example</source>
        <translation>Assistance : support@korvane.example</translation>
    </message>
    <message>
        <source>Getting Started</source>
        <translation>Commencer</translation>
    </message>
    <message>
        <source>1. Connect to your Korvane database</source>
        <translation>1. Connectez-vous à votre base de données Korvane</translation>
    </message>
    <message>
        <source>2. Verify cloud connection is active</source>
        <translation>2. Vérifiez que la connexion cloud est active</translation>
    </message>
    <message>
        <source>3. Review sync settings and enable encryption</source>
        <translation>3. Examinez les paramètres de synchronisation et activez le chiffrement</translation>
    </message>
    <message>
        <source>4. Perform your first manual sync</source>
        <translation>4. Effectuez votre première synchronisation manuelle</translation>
    </message>
    <message>
        <source>5. Optionally enable auto-sync for convenience</source>
        <translation>5. Activez éventuellement la synchronisation automatique pour plus de commodité</translation>
    </message>
    <message>
        <source>Need Help?</source>
        <translation>Besoin d&apos;aide ?</translation>
    </message>
    <message>
        <source>If you have questions or need assistance, contact support at the email provided in the About page.</source>
        <translation>Si vous avez des questions ou besoin d&apos;assistance, contactez le support à l&apos;adresse e-mail fournie dans la page À propos.</translation>
    </message>
</context>
<context>
    <name>BackgroundController</name>
    <message>
        <source>Open Korvane Cloud Sync</source>
        <translation>Ouvrir Korvane Cloud Sync</translation>
    </message>
    <message>
        <source>Synchronize now</source>
        <translation>Synchroniser maintenant</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>Last successful sync: %1</source>
        <translation>Dernière synchronisation réussie : %1</translation>
    </message>
    <message>
        <source>No successful sync yet</source>
        <translation>Aucune synchronisation réussie pour l&apos;instant</translation>
    </message>
    <message>
        <source>Synchronizing…</source>
        <translation>Synchronisation en cours…</translation>
    </message>
    <message>
        <source>Needs attention</source>
        <translation>Attention requise</translation>
    </message>
    <message>
        <source>Needs attention: %1</source>
        <translation>Attention requise : %1</translation>
    </message>
    <message>
        <source>Automatic sync failed</source>
        <translation>Échec de la synchronisation automatique</translation>
    </message>
    <message>
        <source>Automatic sync skipped to keep the phone&apos;s copy</source>
        <translation>Synchronisation automatique ignorée pour garder la copie du téléphone</translation>
    </message>
    <message>
        <source>Sync works again</source>
        <translation>La synchronisation fonctionne de nouveau</translation>
    </message>
    <message>
        <source>The phone&apos;s copy was renewed at %1.</source>
        <translation>La copie du téléphone a été renouvelée le %1.</translation>
    </message>
    <message>
        <source>No sync has succeeded since %1.</source>
        <translation>Aucune synchronisation n&apos;a réussi depuis le %1.</translation>
    </message>
    <message>
        <source>No sync has succeeded since auto-sync was switched on.</source>
        <translation>Aucune synchronisation n&apos;a réussi depuis l&apos;activation de la synchronisation automatique.</translation>
    </message>
    <message>
        <source>Last problem: %1</source>
        <translation>Dernier problème : %1</translation>
    </message>
    <message>
        <source>The phone&apos;s copy is out of date</source>
        <translation>La copie du téléphone n&apos;est plus à jour</translation>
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
    <message>
        <source>Sync stopped. The cloud copy was left as it was.</source>
        <translation>Synchronisation arrêtée. La copie dans le cloud est restée telle quelle.</translation>
    </message>
    <message>
        <source>Sync cancelled. The phone&apos;s copy was kept as it was.</source>
        <translation>Synchronisation annulée. La copie du téléphone est restée telle quelle.</translation>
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
    <name>Expander</name>
    <message>
        <source>Expanded</source>
        <translation>Développé</translation>
    </message>
    <message>
        <source>Collapsed</source>
        <translation>Réduit</translation>
    </message>
</context>
<context>
    <name>FileDialog</name>
    <message>
        <source>Filter</source>
        <translation>Filtre</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Nom du fichier</translation>
    </message>
</context>
<context>
    <name>KorvaneApp</name>
    <message>
        <source>Sync completed successfully!</source>
        <translation>Synchronisation terminée avec succès !</translation>
    </message>
    <message>
        <source>Sync failed!</source>
        <translation>Échec de la synchronisation !</translation>
    </message>
    <message>
        <source>Sync stopped. The cloud copy was left as it was.</source>
        <translation>Synchronisation arrêtée. La copie dans le cloud est restée telle quelle.</translation>
    </message>
    <message>
        <source>Sync cancelled. The phone&apos;s copy was kept as it was.</source>
        <translation>Synchronisation annulée. La copie du téléphone est restée telle quelle.</translation>
    </message>
</context>
<context>
    <name>LogsPage</name>
    <message>
        <source>Logs</source>
        <translation>Journaux</translation>
    </message>
    <message>
        <source>View detailed sync history and troubleshoot issues. Logs include timestamps, status, and error messages.</source>
        <translation>Consultez l&apos;historique détaillé de synchronisation et résolvez les problèmes. Les journaux incluent les horodatages, le statut et les messages d&apos;erreur.</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Actualiser</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Effacer</translation>
    </message>
    <message>
        <source>Logs cleared successfully</source>
        <translation>Journaux effacés avec succès</translation>
    </message>
    <message>
        <source>Total Logs</source>
        <translation>Total des journaux</translation>
    </message>
    <message>
        <source>Errors</source>
        <translation>Erreurs</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>No logs available</source>
        <translation>Aucun journal disponible</translation>
    </message>
    <message>
        <source>Clear Logs</source>
        <translation>Effacer les journaux</translation>
    </message>
    <message>
        <source>Are you sure you want to clear all logs? This action cannot be undone.</source>
        <translation>Êtes-vous sûr de vouloir effacer tous les journaux ? Cette action ne peut pas être annulée.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Export diagnostics…</source>
        <translation>Exporter les diagnostics…</translation>
    </message>
    <message>
        <source>Diagnostics saved to %1</source>
        <translation>Diagnostics enregistrés dans %1</translation>
    </message>
    <message>
        <source>The diagnostics could not be saved.</source>
        <translation>Les diagnostics n&apos;ont pas pu être enregistrés.</translation>
    </message>
    <message>
        <source>Export diagnostics</source>
        <translation>Exporter les diagnostics</translation>
    </message>
    <message>
        <source>ZIP archive</source>
        <translation>Archive ZIP</translation>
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
    <name>ReplaceCopyDialog</name>
    <message>
        <source>Replace the phone&apos;s copy?</source>
        <translation>Remplacer la copie du téléphone ?</translation>
    </message>
    <message>
        <source>The inventory now holds far fewer rows than the copy on the phone. This often means the database file was swapped for an empty one (a reinstalled shop program, a wrong file chosen in Settings). Nothing has been uploaded yet.</source>
        <translation>L&apos;inventaire contient maintenant beaucoup moins de lignes que la copie du téléphone. Cela arrive souvent quand le fichier de base de données a été remplacé par un fichier vide (programme de la boutique réinstallé, mauvais fichier choisi dans les Paramètres). Rien n&apos;a encore été envoyé.</translation>
    </message>
    <message>
        <source>Keep the copy</source>
        <translation>Garder la copie</translation>
    </message>
    <message>
        <source>Replace the copy</source>
        <translation>Remplacer la copie</translation>
    </message>
    <message>
        <source>Phone&apos;s copy</source>
        <translation>Copie du téléphone</translation>
    </message>
    <message>
        <source>Inventory now</source>
        <translation>Inventaire actuel</translation>
    </message>
    <message>
        <source>Items</source>
        <translation>Articles</translation>
    </message>
    <message>
        <source>Items in the phone&apos;s copy</source>
        <translation>Articles de la copie du téléphone</translation>
    </message>
    <message>
        <source>Items in the inventory now</source>
        <translation>Articles de l&apos;inventaire actuel</translation>
    </message>
    <message>
        <source>All tables</source>
        <translation>Toutes les tables</translation>
    </message>
    <message>
        <source>Rows of all tables in the phone&apos;s copy</source>
        <translation>Lignes de toutes les tables de la copie du téléphone</translation>
    </message>
    <message>
        <source>Rows of all tables in the inventory now</source>
        <translation>Lignes de toutes les tables de l&apos;inventaire actuel</translation>
    </message>
</context>
<context>
    <name>SettingsBridge</name>
    <message>
        <source>Enter the identifier.</source>
        <translation>Saisissez l&apos;identifiant.</translation>
    </message>
    <message>
        <source>An identifier has at most 128 characters.</source>
        <translation>Un identifiant compte au plus 128 caractères.</translation>
    </message>
    <message>
        <source>Use only letters A to Z and a to z, digits, hyphens (-), underscores (_) and dots (.).</source>
        <translation>Utilisez uniquement les lettres A à Z et a à z, les chiffres, les traits d&apos;union (-), les tirets bas (_) et les points (.).</translation>
    </message>
    <message>
        <source>An identifier cannot be &quot;.&quot; or &quot;..&quot;.</source>
        <translation>Un identifiant ne peut pas être &quot;.&quot; ni &quot;..&quot;.</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>Configure database path, sync preferences, and app appearance. All sensitive data is encrypted.</source>
        <translation>Configurez le chemin de la base de données, les préférences de synchronisation et l&apos;apparence de l&apos;application. Toutes les données sensibles sont chiffrées.</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 heure</translation>
    </message>
    <message>
        <source>3 hours</source>
        <translation>3 heures</translation>
    </message>
    <message>
        <source>6 hours</source>
        <translation>6 heures</translation>
    </message>
    <message>
        <source>12 hours</source>
        <translation>12 heures</translation>
    </message>
    <message>
        <source>24 hours</source>
        <translation>24 heures</translation>
    </message>
    <message>
        <source>%1 hours</source>
        <translation>%1 heures</translation>
    </message>
    <message>
        <source>Database connected successfully!</source>
        <translation>Base de données connectée avec succès !</translation>
    </message>
    <message>
        <source>Failed to connect to database</source>
        <translation>Échec de connexion à la base de données</translation>
    </message>
    <message>
        <source>Database connection successful</source>
        <translation>Connexion à la base de données réussie</translation>
    </message>
    <message>
        <source>Database connection failed</source>
        <translation>Échec de la connexion à la base de données</translation>
    </message>
    <message>
        <source>Database reset to default</source>
        <translation>Base de données réinitialisée à la valeur par défaut</translation>
    </message>
    <message>
        <source>Cloud connection successful</source>
        <translation>Connexion cloud réussie</translation>
    </message>
    <message>
        <source>Cloud connection failed — please check your credentials</source>
        <translation>Échec de la connexion cloud — vérifiez vos identifiants</translation>
    </message>
    <message>
        <source>Database Settings</source>
        <translation>Paramètres de base de données</translation>
    </message>
    <message>
        <source>Select your local Korvane database file. Cloud Sync will read data from this database without making any changes.</source>
        <translation>Sélectionnez votre fichier de base de données Korvane local. Cloud Sync lira les données de cette base sans effectuer aucune modification.</translation>
    </message>
    <message>
        <source>No database selected</source>
        <translation>Aucune base de données sélectionnée</translation>
    </message>
    <message>
        <source>Database path</source>
        <translation>Chemin de la base de données</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Parcourir</translation>
    </message>
    <message>
        <source>Test Connection</source>
        <translation>Tester la connexion</translation>
    </message>
    <message>
        <source>Reset to Default</source>
        <translation>Réinitialiser par défaut</translation>
    </message>
    <message>
        <source>Cloud Settings</source>
        <translation>Paramètres cloud</translation>
    </message>
    <message>
        <source>Cloud connection is configured via secure environment variables. Test the connection to ensure data can be uploaded.</source>
        <translation>La connexion cloud est configurée via des variables d&apos;environnement sécurisées. Testez la connexion pour vous assurer que les données peuvent être téléchargées.</translation>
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
        <source>Cloud is configured via environment variables</source>
        <translation>Le cloud est configuré via les variables d&apos;environnement</translation>
    </message>
    <message>
        <source>Sync Settings</source>
        <translation>Paramètres de synchronisation</translation>
    </message>
    <message>
        <source>Configure automatic synchronization intervals and data encryption. Auto-sync runs in the background at your chosen interval.</source>
        <translation>Configurez les intervalles de synchronisation automatique et le chiffrement des données. La synchronisation automatique s&apos;exécute en arrière-plan à l&apos;intervalle choisi.</translation>
    </message>
    <message>
        <source>Auto-sync</source>
        <translation>Synchronisation automatique</translation>
    </message>
    <message>
        <source>When enabled, Cloud Sync will automatically upload data at your chosen interval. You can still perform manual syncs at any time.</source>
        <translation>Lorsqu&apos;elle est activée, Cloud Sync téléchargera automatiquement les données à l&apos;intervalle choisi. Vous pouvez toujours effectuer des synchronisations manuelles à tout moment.</translation>
    </message>
    <message>
        <source>Sync Interval</source>
        <translation>Intervalle de synchronisation</translation>
    </message>
    <message>
        <source>Enable Encryption</source>
        <translation>Activer le chiffrement</translation>
    </message>
    <message>
        <source>Encryption is strongly recommended to protect your business data during transfer.</source>
        <translation>Le chiffrement est fortement recommandé pour protéger vos données d&apos;entreprise pendant le transfert.</translation>
    </message>
    <message>
        <source>UI Settings</source>
        <translation>Paramètres d&apos;interface</translation>
    </message>
    <message>
        <source>Customize the application appearance and language to suit your preferences.</source>
        <translation>Personnalisez l&apos;apparence de l&apos;application et la langue selon vos préférences.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Langue</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Anglais</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Français</translation>
    </message>
    <message>
        <source>Dark Theme</source>
        <translation>Thème sombre</translation>
    </message>
    <message>
        <source>Identifier copied</source>
        <translation>Identifiant copié</translation>
    </message>
    <message>
        <source>The identifier could not be stored</source>
        <translation>L&apos;identifiant n&apos;a pas pu être enregistré</translation>
    </message>
    <message>
        <source>Identifier changed</source>
        <translation>Identifiant modifié</translation>
    </message>
    <message>
        <source>Change the client identifier</source>
        <translation>Modifier l&apos;identifiant client</translation>
    </message>
    <message>
        <source>The mobile app must use the same identifier as this installation. The next sync writes a different cloud object: the phone sees the new data only once it uses the new identifier.</source>
        <translation>L&apos;application mobile doit utiliser le même identifiant que cette installation. La prochaine synchronisation écrit un autre objet dans le cloud : le téléphone ne voit les nouvelles données qu&apos;une fois qu&apos;il utilise le nouvel identifiant.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Modifier</translation>
    </message>
    <message>
        <source>New client identifier</source>
        <translation>Nouvel identifiant client</translation>
    </message>
    <message>
        <source>Shorter than %1 characters, this identifier can be guessed. It is accepted, but a longer one protects your data better.</source>
        <translation>Avec moins de %1 caractères, cet identifiant peut être deviné. Il est accepté, mais un identifiant plus long protège mieux vos données.</translation>
    </message>
    <message>
        <source>Checks that the inventory database can be read</source>
        <translation>Vérifie que la base de données d&apos;inventaire peut être lue</translation>
    </message>
    <message>
        <source>Checks that the cloud storage can be reached</source>
        <translation>Vérifie que le stockage cloud est joignable</translation>
    </message>
    <message>
        <source>Mobile App</source>
        <translation>Application mobile</translation>
    </message>
    <message>
        <source>The mobile app finds and decrypts this installation&apos;s data with its client identifier. Scan the QR code with the phone or type the identifier into the app. Keep it private: anyone who has it can read your synchronized data.</source>
        <translation>L&apos;application mobile trouve et déchiffre les données de cette installation grâce à son identifiant client. Scannez le code QR avec le téléphone ou saisissez l&apos;identifiant dans l&apos;application. Gardez-le confidentiel : toute personne qui le possède peut lire vos données synchronisées.</translation>
    </message>
    <message>
        <source>Client identifier</source>
        <translation>Identifiant client</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copier</translation>
    </message>
    <message>
        <source>Copies the client identifier</source>
        <translation>Copie l&apos;identifiant client</translation>
    </message>
    <message>
        <source>Change…</source>
        <translation>Modifier…</translation>
    </message>
    <message>
        <source>Enters the identifier of an existing installation</source>
        <translation>Saisit l&apos;identifiant d&apos;une installation existante</translation>
    </message>
    <message>
        <source>This identifier is shorter than %1 characters: it can be guessed, and with it your data read.</source>
        <translation>Cet identifiant compte moins de %1 caractères : il peut être deviné, et vos données lues avec lui.</translation>
    </message>
    <message>
        <source>The previous identifier was lost (the settings file was damaged), so this one was made on %1. The mobile app no longer finds your data: give it this identifier, or enter the previous one with Change… if the phone still shows it.</source>
        <translation>L&apos;identifiant précédent a été perdu (le fichier de paramètres était endommagé) : celui-ci a donc été créé le %1. L&apos;application mobile ne trouve plus vos données : donnez-lui cet identifiant, ou saisissez le précédent avec Modifier… si le téléphone l&apos;affiche encore.</translation>
    </message>
    <message>
        <source>QR code of the client identifier</source>
        <translation>Code QR de l&apos;identifiant client</translation>
    </message>
    <message>
        <source>Korvane Database</source>
        <translation>Base de données Korvane</translation>
    </message>
    <message>
        <source>Starting with the computer could not be switched on</source>
        <translation>Le démarrage avec l&apos;ordinateur n&apos;a pas pu être activé</translation>
    </message>
    <message>
        <source>Starting with the computer could not be switched off</source>
        <translation>Le démarrage avec l&apos;ordinateur n&apos;a pas pu être désactivé</translation>
    </message>
    <message>
        <source>Start with the computer</source>
        <translation>Démarrer avec l&apos;ordinateur</translation>
    </message>
    <message>
        <source>Switched on, it opens Cloud Sync in the system tray at sign-in, so automatic syncs run without anyone opening the window.</source>
        <translation>Activé, il ouvre Cloud Sync dans la zone de notification à l&apos;ouverture de session, pour que les synchronisations automatiques aient lieu sans que personne n&apos;ouvre la fenêtre.</translation>
    </message>
</context>
<context>
    <name>StaleCopyBanner</name>
    <message>
        <source>The phone&apos;s copy is out of date</source>
        <translation>La copie du téléphone n&apos;est plus à jour</translation>
    </message>
    <message>
        <source>No sync has succeeded since %1.</source>
        <translation>Aucune synchronisation n&apos;a réussi depuis le %1.</translation>
    </message>
    <message>
        <source>No sync has succeeded since auto-sync was switched on (%1).</source>
        <translation>Aucune synchronisation n&apos;a réussi depuis l&apos;activation de la synchronisation automatique (%1).</translation>
    </message>
    <message>
        <source>Last problem: %1</source>
        <translation>Dernier problème : %1</translation>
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
    <message>
        <source>Sync stopped. The cloud copy was left as it was.</source>
        <translation>Synchronisation arrêtée. La copie dans le cloud est restée telle quelle.</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 sur %2</translation>
    </message>
    <message>
        <source>Sync cancelled. The phone&apos;s copy was kept as it was.</source>
        <translation>Synchronisation annulée. La copie du téléphone est restée telle quelle.</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>Recent syncs</source>
        <translation>Synchronisations récentes</translation>
    </message>
    <message>
        <source>No syncs yet</source>
        <translation>Aucune synchronisation pour l&apos;instant</translation>
    </message>
    <message>
        <source>Succeeded</source>
        <translation>Réussie</translation>
    </message>
    <message>
        <source>Phone&apos;s copy kept</source>
        <translation>Copie du téléphone gardée</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Arrêtée</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>Automatique</translation>
    </message>
    <message>
        <source>Command line</source>
        <translation>Ligne de commande</translation>
    </message>
    <message>
        <source>From the window</source>
        <translation>Depuis la fenêtre</translation>
    </message>
    <message>
        <source>%1 rows</source>
        <translation>%1 lignes</translation>
    </message>
</context>
</TS>

#include "cli/Help.h"

#include "convert/JpegOptions.h"
#include "platform/Translation.h"

namespace vx::cli {

const char* const kUsage =
    VX_N("Utilisation : veloximag-cli COMMANDE [OPTIONS] ARGUMENTS\n"
    "\n"
    "Commandes :\n"
    "  convert   convertit des images en JPEG (qualité, réduction, résolution)\n"
    "  decode    écrit l'image de travail 24 bits sans perte (PPM ou BMP)\n"
    "  info      affiche les informations de fichiers image (en-tête seul)\n"
    "  batch     convertit toutes les images d'un dossier (ou d'une arborescence)\n"
    "  watch     convertit les images qui arrivent dans un dossier, au fil de l'eau\n"
    "  presets   liste les préréglages (--preset NOM pour convert et batch)\n"
    "\n"
    "  veloximag-cli COMMANDE --help   aide d'une commande, avec des exemples\n"
    "  veloximag-cli --version         version du programme\n"
    "\n"
    "Le nom « - » désigne l'entrée ou la sortie standard ; « -- » termine les options.\n"
    "Code de sortie : 0 succès, 1 échec d'une image, 2 utilisation incorrecte,\n"
    "130 ou 143 après une interruption (SIGINT, SIGTERM).\n");

namespace {

// Width of a help line, in characters.
constexpr std::size_t kHelpWidth = 80;

// Characters of UTF-8 text (continuation bytes not counted).
std::size_t Columns(const std::string& text) {
    std::size_t n = 0;
    // A UTF-8 continuation byte has the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for it
    // alone. "qualité" is 8 bytes but counts as 7, because the second byte of é is skipped; size()
    // would pad such lines one column short. The result is code points, so a combining accent or a
    // double-width character would still shift the alignment.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The JPEG output options' lines (every entry of TOutputOptionParser::Known()
// but the reduction, which the command lists with its short form): the
// option from column 6, its help from column, wrapped at kHelpWidth.
std::string OutputOptionLines(std::size_t column) {
    std::string text;
    for (const TOutputOptionInfo& info : TOutputOptionParser::Known()) {
        if (std::string(info.Name) == "reduction") continue;
        std::string line = std::string("      --") + info.Name;
        if (info.TakesValue) line += std::string(" ") + Tr(info.Value);
        if (Columns(line) + 2 > column) {
            text += line + "\n";
            line.clear();
        }
        line.append(column - Columns(line), ' ');
        std::size_t used = column;
        const std::string help = Tr(info.Help);
        for (std::size_t pos = 0; pos < help.size();) {
            std::size_t end = help.find(' ', pos);
            if (end == std::string::npos) end = help.size();
            const std::string word = help.substr(pos, end - pos);
            if (used > column && used + 1 + Columns(word) > kHelpWidth) {
                text += line + "\n";
                line = std::string(column, ' ');
                used = column;
            }
            if (used > column) {
                line += ' ';
                ++used;
            }
            line += word;
            used += Columns(word);
            pos = end + 1;
        }
        text += line + "\n";
    }
    return text;
}

const char* const kConvertHead =
    VX_N("Utilisation : veloximag-cli convert [OPTIONS] ENTREE SORTIE.jpg\n"
    "              veloximag-cli convert [OPTIONS] ENTREE... -o DOSSIER\n"
    "\n"
    "Convertit une image en fichier JPEG comme l'enregistrement de la fenêtre\n"
    "principale : réduction par la règle du programme, qualité JPEG, résolution\n"
    "inscrite dans l'en-tête JFIF. Sans option de sortie JPEG, le fichier est\n"
    "celui de la fenêtre principale, octet pour octet.\n"
    "\n"
    "Options :\n"
    "  -q, --quality Q        qualité JPEG, 0 à 100 (défaut 80 ; avec --max-size ou\n"
    "                         --max-distance, la plus haute qualité essayée,\n"
    "                         défaut 100)\n"
    "  -r, --reduction P      taille en pour cent de l'original, 0 à 100 (défaut 100)\n"
    "  -d, --dpi D            résolution en points par pouce, 0 à 1200 (défaut 200)\n"
    "  -o, --output DOSSIER   écrit chaque ENTREE sous DOSSIER/NOM.jpg\n"
    "      --on-collision R   deux entrées du même nom avec -o : number (défaut,\n"
    "                         photo.jpg puis photo-1.jpg), skip ou overwrite\n"
    "  -f, --force            accepte une SORTIE qui ne finit pas par .jpg, .jpeg,\n"
    "                         .jpe ou .jfif\n"
    "      --no-auto-orient   n'applique pas l'orientation EXIF des photos\n"
    "  -v, --verbose          une ligne par fichier avec ses tailles\n"
    "      --quiet            aucun avertissement\n"
    "      --preset NOM       les options d'un préréglage, à cette place (voir\n"
    "                         « veloximag-cli presets »)\n"
    "  -h, --help             cette aide\n"
    "\n"
    "Options de sortie JPEG :\n");

// The colour and metadata rule, the same for convert and batch.
const char* const kColourParagraph =
    VX_N("Couleurs : une source dont le profil ICC n'est pas sRGB (photo Display P3\n"
    "d'un téléphone, scan en Adobe RGB) est convertie en sRGB, comme dans la\n"
    "fenêtre principale : ses couleurs restent justes partout ; une source sRGB ou\n"
    "sans profil garde ses valeurs. --icc keep copie le profil avec les valeurs de\n"
    "la source (visionneur qui gère les couleurs, retouche ensuite), --icc srgb\n"
    "convertit toujours, --icc drop retire le profil sans convertir (couleurs\n"
    "ternes si la source n'était pas sRGB). --keep-metadata copie l'EXIF, l'IPTC\n"
    "(auteur, légende, lieu), le XMP et le profil ; --strip-gps seule l'implique,\n"
    "sans les coordonnées GPS. --fit et --long-edge sont des plafonds : une image\n"
    "plus petite garde sa taille (--enlarge l'agrandit) ; --width et --height\n"
    "agrandissent.\n"
    "\n");

const char* const kConvertTail =
    VX_N("\n"
    "Un seul redimensionnement à la fois : -r, --width, --height, --fit ou\n"
    "--long-edge. Sans --resample, chaque pixel prend une couleur de la source,\n"
    "comme dans la fenêtre principale. Les métadonnées copiées décrivent la\n"
    "nouvelle image : orientation EXIF 1 là où le lecteur a redressé les pixels\n"
    "(elle reste telle quelle s'ils sont laissés tels que stockés, par exemple\n"
    "avec --no-auto-orient), dimensions à jour, miniature EXIF retirée ; un bloc\n"
    "abîmé est laissé de côté avec un avertissement.\n"
    "\n");

const char* const kConvertTailEnd =
    VX_N("--max-size cherche la qualité en au plus 8 encodages ; quand même la qualité\n"
    "0 ne tient pas, rien n'est écrit (code 1).\n"
    "--max-distance cherche de même la plus basse qualité dont la différence\n"
    "perçue (mesure de distance visuelle du fichier décodé contre l'image, à la\n"
    "taille de sortie ; au-delà de 2 mégapixels, sur une copie réduite des deux)\n"
    "reste au plus D : en dessous de 1 la différence ne se voit pas, jusqu'à 2\n"
    "elle se voit à peine, au-delà de 3 elle se voit côte à côte. Quand même la\n"
    "plus haute qualité s'en écarte trop, rien n'est écrit (code 1). Avec\n"
    "--max-size, la qualité la plus basse des deux l'emporte : la taille n'est\n"
    "jamais dépassée. --measure et -v donnent la différence du fichier écrit.\n"
    "\n"
    "ENTREE « - » lit l'entrée standard (format reconnu par son contenu) ;\n"
    "SORTIE « - » écrit sur la sortie standard. Un lien symbolique est suivi\n"
    "(sa cible est remplacée), un tube ou un périphérique est écrit directement,\n"
    "un fichier existant garde son propriétaire, son groupe et ses droits.\n"
    "\n"
    "Exemples :\n"
    "  veloximag-cli convert -q 75 -r 50 photo.png photo.jpg\n"
    "  veloximag-cli convert --dpi=300 scan.tif scan.jpg\n"
    "  veloximag-cli convert -r 25 a.png b.tif c.gif -o miniatures/\n"
    "  veloximag-cli convert --fit 800x600 --max-size 200k a.heic a.jpg\n"
    "  pour le web : veloximag-cli convert --long-edge 1600 --max-size 300k\n"
    "                  --keep-metadata --strip-gps photo.jpg web.jpg\n"
    "  veloximag-cli convert -v --max-distance 2 photo.png photo.jpg\n"
    "  veloximag-cli convert --keep-metadata --strip-gps --progressive DSC1.jpg b.jpg\n"
    "  veloximag-cli convert --long-edge 1600 --resample lanczos3 scan.tif scan.jpg\n"
    "  veloximag-cli convert --icc srgb --subsampling 444 dessin-p3.png dessin.jpg\n"
    "  cat photo.png | veloximag-cli convert - - > photo.jpg\n"
    "  veloximag-cli convert -- -fichier-au-nom-bizarre.png sortie.jpg\n");

const char* const kDecodeHelp =
    VX_N("Utilisation : veloximag-cli decode [OPTIONS] ENTREE SORTIE.ppm|SORTIE.bmp\n"
    "\n"
    "Écrit l'image de travail (24 bits, la transparence sur fond blanc) sans\n"
    "perte : PPM binaire ou BMP 24 bits selon l'extension de SORTIE ; « - »\n"
    "écrit du PPM sur la sortie standard.\n"
    "\n"
    "Options :\n"
    "      --no-auto-orient   n'applique pas l'orientation EXIF des photos\n"
    "  -h, --help             cette aide\n"
    "\n"
    "Exemples :\n"
    "  veloximag-cli decode photo.gif photo.ppm\n"
    "  veloximag-cli decode scan.tif - | pnmscale 0.5 > petit.ppm\n");

const char* const kInfoHelp =
    VX_N("Utilisation : veloximag-cli info [OPTIONS] FICHIER...\n"
    "\n"
    "Affiche pour chaque fichier son nom, son dossier, son format, sa date de\n"
    "modification, sa largeur, sa hauteur et sa taille, lus dans l'en-tête quand\n"
    "le lecteur du format le permet (sans décoder l'image), puis les métadonnées\n"
    "qu'il porte : EXIF (avec son orientation et la présence de coordonnées GPS),\n"
    "IPTC, XMP, profil ICC (avec sa description), et la résolution de l'en-tête\n"
    "JFIF et de l'EXIF. Un fichier sans extension est lu d'après ses premiers\n"
    "octets : son format est celui reconnu, comme une image donnée sur l'entrée\n"
    "standard (« - »). Chaque échec est signalé sur la sortie d'erreur ; le code\n"
    "de sortie est alors 1.\n"
    "\n"
    "Options :\n"
    "      --json             un objet JSON par ligne et par fichier : path,\n"
    "                         format (jpeg, png, heif, avif, webp, tiff...),\n"
    "                         description, width, height, bits, size, modified\n"
    "                         (ISO 8601, null pour « - »), metadata (exif, iptc,\n"
    "                         xmp, icc, orientation, gps, icc_description),\n"
    "                         resolution (jfif, exif : x, y, unit), header_only\n"
    "  -h, --help             cette aide\n"
    "\n"
    "Exemples :\n"
    "  veloximag-cli info photo.jpg\n"
    "  veloximag-cli info --json *.png | jq -r 'select(.width > 4000) | .path'\n"
    "  veloximag-cli info --json *.jpg | jq -r 'select(.metadata.gps) | .path'\n"
    "  unzip -p photos.zip rose.png | veloximag-cli info -\n");

const char* const kBatchHead =
    VX_N("Utilisation : veloximag-cli batch [OPTIONS] SOURCE [DESTINATION]\n"
    "              veloximag-cli batch [OPTIONS] --files-from LISTE DESTINATION\n"
    "\n"
    "Convertit en JPEG chaque image du dossier SOURCE vers DESTINATION (défaut :\n"
    "SOURCE/vignettes, créé au besoin), avec le rééchantillonnage par moyenne de\n"
    "la fenêtre de traitement par lots. Seules les six extensions .bmp .jpg .gif\n"
    ".png .pcx .tga sont converties, chacune par son lecteur fixe ; avec\n"
    "--all-formats, toute autre extension connue du programme (.jpeg, .tif,\n"
    ".psd...) l'est aussi, par le registre des formats. Le dossier est lu au fil\n"
    "de la conversion : la mémoire ne dépend pas du nombre de fichiers.\n"
    "\n"
    "Options :\n"
    "      --files-from LISTE   convertit les fichiers nommés dans LISTE (un chemin\n"
    "                           par ligne ; « - » : l'entrée standard) au lieu d'un\n"
    "                           dossier, quelles que soient leurs extensions\n"
    "  -0, --null               les noms de la liste finissent par NUL (find -print0)\n"
    "      --base DOSSIER       les chemins relatifs de la liste sont sous DOSSIER,\n"
    "                           et leurs dossiers sont reproduits sous DESTINATION\n"
    "  -q, --quality Q          qualité JPEG, 0 à 100 (défaut 80 ; avec --max-size ou\n"
    "                           --max-distance, la plus haute qualité essayée,\n"
    "                           défaut 100)\n"
    "  -r, --reduction P        taille en pour cent, 0 à 100 (défaut 100)\n"
    "  -d, --dpi D              résolution inscrite dans l'en-tête JFIF, 0 à 1200\n"
    "                           (défaut : aucune, comme la fenêtre de traitement)\n"
    "  -j, --jobs N             conversions en parallèle, 1 à 256 (défaut : une par\n"
    "                           processeur utilisable : affinité, quota du groupe de\n"
    "                           contrôle, SLURM_CPUS_PER_TASK) ; le résultat est le\n"
    "                           même pour tout N\n"
    "  -R, --recursive          parcourt les sous-dossiers et reproduit\n"
    "                           l'arborescence sous DESTINATION\n"
    "      --follow-symlinks    suit aussi les liens symboliques vers des dossiers\n"
    "                           (les boucles sont détectées)\n"
    "      --all-formats        convertit aussi les autres formats lisibles\n"
    "                           (.jpeg, .tif, .psd, .webp...)\n"
    "      --on-collision R     deux sources du même nom de sortie (photo.png et\n"
    "                           photo.bmp) : number (défaut : photo.jpg puis\n"
    "                           photo-1.jpg), skip ou overwrite ; un avertissement\n"
    "                           par collision\n"
    "      --name MODÈLE        nom des sorties : {stem} (nom sans extension, points\n"
    "                           gardés), {ext}, {parent} (dossier), {n} (rang dans\n"
    "                           la liste), {width}, {height}, {quality} du JPEG ;\n"
    "                           .jpg est ajouté (défaut : nom sans extension ni\n"
    "                           points, comme la fenêtre de traitement par lots)\n"
    "      --skip-existing      saute une source dont la sortie existe, n'est pas\n"
    "                           plus ancienne et a été faite avec les mêmes options\n"
    "                           (reprise d'un traitement)\n"
    "  -k, --keep-going         continue après une erreur et les signale toutes\n"
    "  -n, --dry-run            affiche « source -> destination », n'écrit rien\n"
    "      --keep-dates         la sortie prend la date de modification de sa source\n"
    "      --report FICHIER     une ligne JSON par fichier, écrite au fil du\n"
    "                           traitement : source, destination, status\n"
    "                           (converted, skipped, failed), reason, error,\n"
    "                           input_bytes, output_bytes, width, height, quality,\n"
    "                           distance et distance_reduced (avec --measure ou\n"
    "                           --max-distance), ms, seconds, time\n"
    "      --shard K/N          ne traite que la part K (0 à N-1) des N parts :\n"
    "                           chaque fichier va à une seule part, d'après son\n"
    "                           nom de sortie (voir docs/distributed.md)\n"
    "      --memory TAILLE      mémoire des images en cours, partagée par les\n"
    "                           tâches (2G, 512M ; défaut : la moitié de la mémoire\n"
    "                           utilisable : physique, memory.max, SLURM_MEM_PER_NODE,\n"
    "                           ulimit -v)\n"
    "      --no-auto-orient     n'applique pas l'orientation EXIF des photos\n"
    "  -v, --verbose            une ligne par fichier avec ses tailles, et sur la\n"
    "                           sortie d'erreur le nombre de tâches et la mémoire\n"
    "                           avec leur origine\n"
    "      --progress           la ligne d'avancement (fichiers faits sur le total,\n"
    "                           débit, temps restant) même hors d'un terminal\n"
    "      --quiet              ni résumé ni avertissement\n"
    "      --preset NOM         les options d'un préréglage, à cette place (voir\n"
    "                           « veloximag-cli presets »)\n"
    "  -h, --help               cette aide\n"
    "\n"
    "Options de sortie JPEG :\n");

const char* const kBatchTail =
    VX_N("\n"
    "Un seul redimensionnement à la fois : -r, --width, --height, --fit ou\n"
    "--long-edge. Sans --resample, la moyenne par blocs de la fenêtre de\n"
    "traitement par lots. Sans option de sortie JPEG ni --dpi, chaque fichier est\n"
    "celui de la fenêtre, octet pour octet. Les métadonnées sont copiées comme\n"
    "par convert ; un fichier qu'aucune qualité ne fait tenir dans --max-size\n"
    "ou dans --max-distance n'est pas écrit et compte comme une erreur.\n"
    "\n");

const char* const kBatchTailEnd =
    VX_N("Une erreur de lecture arrête le traitement (sauf --keep-going), une image\n"
    "illisible est signalée et la suite continue. SIGINT ou SIGTERM : les fichiers\n"
    "en cours sont abandonnés, aucun fichier temporaire ne reste, le résumé est\n"
    "affiché, code de sortie 130 ou 143.\n"
    "\n"
    "Exemples :\n"
    "  veloximag-cli batch -q 70 -r 50 ~/Photos\n"
    "  veloximag-cli batch -R -j 8 --report run.jsonl ~/Photos /srv/vignettes\n"
    "  veloximag-cli batch -R --skip-existing --keep-dates ~/Photos /srv/vignettes\n"
    "  veloximag-cli batch -n -R ~/Photos /tmp/essai\n"
    "  veloximag-cli batch --long-edge 1600 --optimize --keep-metadata Photos web\n"
    "  veloximag-cli batch --fit 1920x1080 --max-size 500k -d 300 Photos\n"
    "  pour le web : veloximag-cli batch --long-edge 1600 --max-size 300k\n"
    "                  --keep-metadata --strip-gps Photos web\n"
    "  veloximag-cli batch --shard 2/4 -R /nfs/photos /nfs/vignettes\n");

}  // namespace

const char* const kPresetsHelp =
    VX_N("Utilisation : veloximag-cli presets\n"
    "\n"
    "Liste les préréglages, chacun avec sa description, ses options et le\n"
    "fichier qui le définit. « --preset NOM » les donne à convert et à batch à\n"
    "la place où il est écrit : les options qui le suivent priment sur les\n"
    "siennes (un second redimensionnement est refusé). Trois sont intégrés (web,\n"
    "email, print-300dpi) ; le fichier veloximag/presets.ini du dossier de\n"
    "configuration du système (/etc/xdg, ou chaque dossier de XDG_CONFIG_DIRS)\n"
    "puis celui de l'utilisateur (~/.config, ou XDG_CONFIG_HOME) en ajoutent ou\n"
    "en remplacent, du même nom :\n"
    "\n"
    "  [vignette]\n"
    "  description=Vignettes de 320 pixels\n"
    "  options=--long-edge 320 --quality 70\n"
    "\n"
    "Exemples :\n"
    "  veloximag-cli presets\n"
    "  veloximag-cli convert --preset web photo.png\n"
    "  veloximag-cli batch -R --preset email -q 75 Photos Envois\n");

const char* const kWatchHelp =
    VX_N("Utilisation : veloximag-cli watch [OPTIONS] SOURCE [DESTINATION]\n"
    "\n"
    "Convertit d'abord les images de SOURCE qui ne sont pas à jour dans\n"
    "DESTINATION (défaut : SOURCE/vignettes), puis chaque image qui arrive dans\n"
    "SOURCE (avec -R, dans ses sous-dossiers aussi), jusqu'à SIGINT ou SIGTERM.\n"
    "Un fichier est pris quand il est fermé après écriture ou renommé dans le\n"
    "dossier : une copie en cours n'est jamais lue à moitié. Un fichier écrit de\n"
    "nouveau est converti de nouveau. Les fichiers arrivés ensemble sont\n"
    "convertis ensemble, avec les tâches parallèles de batch.\n"
    "\n"
    "Options : celles de batch (veloximag-cli batch --help), sauf --files-from,\n"
    "--dry-run et --shard ; --report ajoute ses lignes au fichier au fil des\n"
    "arrivées. Code de sortie : 0 à l'arrêt quand aucun fichier n'a échoué,\n"
    "1 sinon.\n"
    "\n"
    "Exemples :\n"
    "  veloximag-cli watch --preset web ~/Arrivees ~/Web\n"
    "  veloximag-cli watch -R -q 85 --report arrivees.jsonl /srv/depot /srv/jpeg\n");

const char* Usage() { return Tr(kUsage); }

const char* CommandHelp(const std::string& command) {
    // Put together at each call, in the language chosen then.
    static std::string page;
    if (command == "convert")
        page = Tr(kConvertHead) + OutputOptionLines(25) + Tr(kConvertTail) + Tr(kColourParagraph) + Tr(kConvertTailEnd);
    else if (command == "batch")
        page = Tr(kBatchHead) + OutputOptionLines(27) + Tr(kBatchTail) + Tr(kColourParagraph) + Tr(kBatchTailEnd);
    else if (command == "decode") return Tr(kDecodeHelp);
    else if (command == "info") return Tr(kInfoHelp);
    else if (command == "presets") return Tr(kPresetsHelp);
    else if (command == "watch") return Tr(kWatchHelp);
    else return nullptr;
    return page.c_str();
}

}  // namespace vx::cli

// The page's second script: theme and animations before the first paint, and the phone's
// system bar kept in the theme's colour.
import { aplicarTema, SISTEMA_ESCURO } from "../casca/aparencia-pagina";

aplicarTema();
matchMedia(SISTEMA_ESCURO).addEventListener("change", aplicarTema);
addEventListener("storage", (e) => {
  if (e.key?.startsWith("tavik-tema") || e.key?.startsWith("tavik-anim")) aplicarTema();
});

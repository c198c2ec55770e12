// Fixed texts of the cloud formats that the web application shares with the program and the
// vendor's service (the program's cloud/rotulos.hpp holds the same bytes). Changing one breaks
// every value already made with it.

/** HMAC-SHA256 label of a professional's calendar-service key id (17 bytes). */
export const gagendaKid = "tavik-gagenda-kid";
/** Prefix of the additional data of values the calendar service seals (13 bytes). */
export const gagendaSelo = "tavik-gagenda";

/** The version text shown on the sign-in page and in the settings: the program's own, from config/app.json. */
export const APP_VERSION = __APP_VERSION__
export const useAppVersion = () => APP_VERSION

/** The version text shown on the sign-in page and in the settings. */
export const APP_VERSION = '1.3.8'
export const useAppVersion = () => APP_VERSION

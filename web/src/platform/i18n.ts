// The translation table of the window controls: English and French, looked up by whole texts.
import i18next, { type i18n as I18n } from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';

export const translations = {
  en: {
    translations: {
      Close: 'Close',
      ExampleView: 'Example View',
      Maximize: 'Maximize',
      Minimize: 'Minimize',
      'Modern Desktop App Examples': 'Modern Desktop App Examples',
      'Restore Down': 'Restore Down',
      transExample: 'This template is from <0>{{variable}}</0>',
      installingUpdate: 'Installing update v{{ v }}',
      updateAvailable: 'Update v{{ v }} available',
      relaunchMsg: 'Will relaunch afterwards',
      installAndRelaunch: 'Install update and relaunch',
      'footer[0]': 'FOOTER message from translation files',
    },
  },
  fr: {
    translations: {
      Close: 'Fermer',
      'Example View': 'Exemple de vue',
      Home: 'Accueil',
      'Install update and relaunch': 'Installer la mise à jour et relancer',
      'Installing update v{{ v }}': 'Installation de la mise à jour v{{ v }}',
      Maximize: 'Agrandir',
      Minimize: 'Réduire',
      'Modern Desktop App Examples': "Exemples d'Applications de Bureau Modernes",
      'Monday to Saturday': 'Lundi à Samedi',
      'Restore Down': 'Niveau inf.',
      'Update v{{ v }} available': 'Mise à jour v{{ v }} disponible',
      'Will relaunch afterwards': 'Relancera ensuite',
      transExample: 'Ce modèle se trouve sur <0>{{variable}}</0>',
    },
  },
};

export const LANGUAGE_KEY = 'kestrin_language';

const options = {
  resources: translations,
  ns: ['translations'],
  defaultNS: 'translations',
  fallbackLng: 'en',
  // Keys are whole texts: dots and colons inside them are not paths.
  keySeparator: false as const,
  nsSeparator: false as const,
  interpolation: { escapeValue: false },
  react: { useSuspense: false },
  detection: {
    order: ['querystring', 'cookie', 'localStorage', 'sessionStorage', 'navigator', 'htmlTag'],
    lookupQuerystring: 'lng',
    lookupCookie: LANGUAGE_KEY,
    lookupLocalStorage: LANGUAGE_KEY,
    lookupSessionStorage: LANGUAGE_KEY,
    caches: ['localStorage'],
  },
};

/** A separate instance in a given language (tests, previews). */
export async function createTranslator(lng: string): Promise<I18n> {
  const i = i18next.createInstance();
  await i.init({ ...options, lng });
  return i;
}

let ready: Promise<unknown> | null = null;

export function initTranslations(): Promise<unknown> {
  ready ??= i18next.use(LanguageDetector).use(initReactI18next).init(options);
  return ready;
}

/** The text of `key` in the current language, else English, else the key. */
export function translate(key: string, values?: Record<string, unknown>): string {
  return i18next.t(key, values ?? {}) as string;
}

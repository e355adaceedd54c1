// Texts of the sign-in screen (the `login` group of the message table).

export const loginTexts = {
  heading: 'Sign in to your shop',
  email: 'Email or phone number',
  password: 'Password',
  submit: 'Sign in',
  signingIn: 'Signing in…',
  needsInternet: 'Connect to the internet for the first sign-in on this device.',
  notConfigured: 'This build is missing its server configuration.',
  failed: 'Sign-in failed. Check your email or phone number and password.',
  rateLimited: 'Too many sign-in attempts. Try again in a few minutes.',
  networkFailed: 'Could not reach Orvani. Check the internet connection and try again.',
  noShop: 'This account is no longer part of a shop. Ask the shop owner to add you again.',
} as const;

export type LoginTexts = { readonly [K in keyof typeof loginTexts]: string };

// Texts of the signed-in frame: the sidebar and the root around the counter.

export const frameTexts = {
  sidebar: {
    appTitle: 'Orvani Counter',
    workspace: 'Workspace',
    offlineHint: 'Back office needs internet',
    myAccount: 'My account',
    logOut: 'Log out',
    counter: 'Counter',
    dashboard: 'Dashboard',
    inventory: 'Inventory',
    expiry: 'Expiry',
    parties: 'Parties',
    reminders: 'Reminders',
    expenses: 'Expenses',
    daybook: 'Day Book',
    staff: 'Staff',
    reports: 'Reports',
    audit: 'Audit log',
    settings: 'Settings',
    billing: 'Billing',
    navigation: 'Sections',
  },
  root: {
    // Shown when this build of the host cannot open back-office sections at all.
    backOfficeMissing:
      'The back office cannot open in this version of the counter yet. Open it in a web browser; billing here works as usual.',
    clearSearch: 'Clear search',
    loading: 'Loading the counter…',
  },
} as const;

export type FrameTexts = typeof frameTexts;
